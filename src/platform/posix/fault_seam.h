// The test side of the system-call table (syscalls.h): counts the calls of each kind and fails
// the nth one with a chosen error, so that tests see what the library does when the system fails.
// Only tests call this; until one does, the table holds the system's own functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace win::faults {

enum class Kind {
  Open, Close, Read, Write, Stat, Seek, Truncate, Sync, Rename, Unlink, Map, Allocate,
  Socket, Connect, Send, Recv, Shutdown, Bind, Listen, Accept, SocketName, SocketOption,
  Poll, Event, Resolve, HostName, Clock, Sleep, Advise, Thread, Seal,
  Count
};

// In the place of an errno: a read, write, send or recv that moves half the bytes asked for.
constexpr int kShortTransfer = -1;
// In the place of an errno for a clock: from that call on, every reading is an hour later, as
// when the system's clock jumps forward, so that any time-out running then is due at once.
constexpr int kClockJump = -2;
constexpr long kClockJumpSeconds = 3600;
// In the place of an errno for the resolver: the look-up is taken and never answers.
constexpr int kSilentLookup = -3;

const char* KindName(Kind kind);
// The kind of a name KindName gives ("write", "recv", ...), if there is one.
bool KindNamed(const std::string& name, Kind& kind);

// From now on every call is counted by kind; none fails.
void StartCounting();
// The nth call of kind from now on (1: the next) fails with error (errno; kShortTransfer;
// kClockJump; for the resolver, refused at once: ENOMEM means EAI_MEMORY, EAGAIN EAI_AGAIN, any
// other errno EAI_SYSTEM with it; kSilentLookup); with lasting, every call from it on.
void FailCall(Kind kind, unsigned long nth, int error, bool lasting = false);
// The nth look-up from now on is taken, then finishes with answer (EAI_FAIL, EAI_AGAIN,
// EAI_MEMORY, EAI_SYSTEM with errno systemError, ...) instead of the resolver's own.
void FailLookup(unsigned long nth, int answer, int systemError = 0);
// The calls of kind made since counting started or a fault was armed.
unsigned long Calls(Kind kind);
// Whether the armed fault has been dealt.
bool Struck();
// The files the layer created since counting started or a fault was armed that it has neither
// renamed nor removed since: what a run leaves behind under the names it made (a file whose own
// stat or lstat was the failed call is not counted: no layer can know whether to remove it).
std::vector<std::string> LeftBehind();
// For a test program that routes the global nothrow allocation (the socket queues' and TLS
// records' blocks) through the seam: counts one such block as an allocate call while the seam
// is on, and answers whether it is the one to refuse.
bool RefusesBlock();
// The system's own calls again; the counts are cleared.
void Restore();

// What the layer holds for the whole process, so that a test sees nothing was left behind:
// hidden windows, timers, thread queues, sockets it keeps notification state for, look-ups.
struct LiveObjects {
  size_t windows;
  size_t timers;
  size_t queues;
  size_t sockets;
  size_t lookups;
  bool operator==(const LiveObjects& other) const {
    return windows == other.windows && timers == other.timers && queues == other.queues &&
           sockets == other.sockets && lookups == other.lookups;
  }
};
LiveObjects CountLiveObjects();

// Restores the system's calls when the scope ends, whatever way it ends.
class Scope {
public:
  Scope() = default;
  ~Scope() { Restore(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace win::faults
