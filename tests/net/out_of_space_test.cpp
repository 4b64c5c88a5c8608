// Memory that runs out while a queue grows: the member says so in its result, and no exception
// leaves it or the fetch functions. The growth of a YCStr is the allocation made to fail, through
// the nothrow form of operator new[] it uses, replaced for this test program.
#include "tarvel/fetch.h"
#include "tarvel/ysocket.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "../peers/loopback_peer.h"
#include "../support/temp_dir.h"

namespace {

thread_local bool failAllocations = false;

// Every YCStr on this thread finds no memory while it lives.
class NoMemory {
public:
  NoMemory() { failAllocations = true; }
  ~NoMemory() { failAllocations = false; }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failAllocations) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

TEST(OutOfSpace, ReadStringReportsItAndTheObjectCountsAsClosed) {
  peers::ScriptedServer server([](peers::Socket& peer) {
    peer.Send("first line\r\nsecond line\r\n");
    peer.ReceiveAll();
  });
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  char line[64];
  {
    NoMemory none;
    EXPECT_EQ(socket.ReadString(line, sizeof line), YSocket::OutOfSpace);
  }
  EXPECT_EQ(socket.IsConnect(), 0);
  EXPECT_EQ(socket.ReadString(line, sizeof line), -1) << "no later line may pass for the stream's next one";
  int length = 0;
  int error = 0;
  EXPECT_EQ(socket.Read(&length, &error, 0), nullptr);
  EXPECT_EQ(error, -1);
  socket.Close();
}

TEST(OutOfSpace, WriteStringThatMustQueueReportsIt) {
  peers::ScriptedServer server([](peers::Socket& peer) {
    peers::Pause(std::chrono::milliseconds(1500));  // reads nothing until the writer has given up
    peer.ReceiveAll();
  });
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  // More than the system's buffers take at once, so that the rest has to be queued.
  const std::string big(64 << 20, 'b');
  {
    NoMemory none;
    EXPECT_EQ(socket.WriteString(big.data(), static_cast<int>(big.size())), YSocket::OutOfSpace);
  }
  EXPECT_EQ(socket.WriteString("x", 1), -1);
  socket.Close();
}

TEST(OutOfSpace, AFetchReturnsItInsteadOfThrowing) {
  peers::ScriptedServer server([](peers::Socket& peer) {
    peer.Receive();
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  });
  TempDir dir;
  const std::string command = "-t 5 -d " + dir.path() + " http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  NoMemory none;
  EXPECT_EQ(D3evo(command.c_str(), nullptr), -YSocket::OutOfSpace);
}

}  // namespace
