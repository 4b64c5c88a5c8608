// The look-up phase of a job's fault matrix, dealt through the system-call table: a resolver
// that never answers (the job's time-out ends the wait), one that refuses the look-up at once,
// and one that takes it and then fails it with each of its codes. POSIX only.
#pragma once

#include "platform/posix/fault_seam.h"
#include "tarvel/result.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <vector>

namespace lookupfaults {

struct LookupFault {
  const char* name;
  int error;          // FailCall's error (before the look-up is taken), or FailLookup's answer
  bool answered;      // taken, then answered with error (and systemError for EAI_SYSTEM)
  int systemError;
  int32_t result;     // the job's result
  const char* text;   // and its text
};

inline std::vector<LookupFault> Faults() {
  return {
      {"Silent", win::faults::kSilentLookup, false, 0, TARVEL_TIMED_OUT, "timed out"},
      // A look-up that cannot start is the documented -3.
      {"RefusedForWantOfResources", EAGAIN, false, 0, TARVEL_PEER_CLOSED, "the server closed the connection"},
      {"RefusedForWantOfMemory", ENOMEM, false, 0, TARVEL_PEER_CLOSED, "the server closed the connection"},
      {"AnsweredTryAgain", EAI_AGAIN, true, 0, -11002,
       "could not resolve the host (the name server did not answer; try again)"},
      {"AnsweredFailure", EAI_FAIL, true, 0, -11003, "could not resolve the host (the name server failed)"},
      {"AnsweredOutOfMemory", EAI_MEMORY, true, 0, -10055, "out of buffer space"},
      // The resolver's worker thread had the errno: the caller learns only that the system failed.
      {"AnsweredSystemErrorReset", EAI_SYSTEM, true, ECONNRESET, -11003, "could not resolve the host (the name server failed)"},
      {"AnsweredSystemErrorTooManyFiles", EAI_SYSTEM, true, EMFILE, -11003,
       "could not resolve the host (the name server failed)"},
  };
}

// Arms the fault for the job's first look-up.
inline void Arm(const LookupFault& fault) {
  if (fault.answered) {
    win::faults::FailLookup(1, fault.error, fault.systemError);
  } else {
    win::faults::FailCall(win::faults::Kind::Resolve, 1, fault.error);
  }
}

inline std::string Name(const LookupFault& fault) { return fault.name; }

// Runs fetch (a job's whole run) with the fault armed for its first look-up and gives its result.
// The fault must strike, and the job may leave no window, timer, socket or look-up behind (the
// thread's queue comes with its first window and stays with the thread).
template <typename Fetch>
int32_t FetchUnder(const LookupFault& fault, Fetch fetch) {
  win::faults::LiveObjects before = win::faults::CountLiveObjects();
  int32_t result = 0;
  {
    win::faults::Scope restore;
    Arm(fault);
    result = fetch();
    EXPECT_TRUE(win::faults::Struck()) << fault.name;
  }
  win::faults::LiveObjects after = win::faults::CountLiveObjects();
  EXPECT_EQ(before.windows, after.windows);
  EXPECT_EQ(before.timers, after.timers);
  EXPECT_EQ(before.sockets, after.sockets);
  EXPECT_EQ(before.lookups, after.lookups);
  return result;
}

}  // namespace lookupfaults
