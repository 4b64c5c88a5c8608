// The socket layer's start-up in a program that links the static library: no DLL entry point runs
// here, yet the first YSocket starts Windows Sockets and registers the window class, once.
#include "net/library.h"
#include "tarvel/ysocket.h"

#include "../peers/loopback_peer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(LibraryStart, TheFirstObjectStartsTheSocketLayerForThisProgram) {
  YSocket first;
  EXPECT_EQ(winsockStatus, 0);
  EXPECT_EQ(classRegistered, 1);
  // The class belongs to the module that holds the library's code: this program.
  EXPECT_EQ(moduleInstance, win::GetModuleHandleA(nullptr));

  peers::ScriptedServer server([](peers::Socket& peer) { peer.Send("hello\r\n"); });
  ASSERT_EQ(first.Connect("127.0.0.1", server.port(), 5), 0);
  char line[16] = {};
  EXPECT_EQ(first.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "hello");
}

TEST(LibraryStart, ObjectsMadeOnSeveralThreadsAtOnceStartItOnce) {
  std::vector<std::thread> threads;
  std::vector<int> connected(4, -1);
  peers::ScriptedServer server([](peers::Socket& peer) { peer.Send("x\r\n"); }, 4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      YSocket socket;
      connected[static_cast<size_t>(i)] = socket.Connect("127.0.0.1", server.port(), 5);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int result : connected) EXPECT_EQ(result, 0);
  EXPECT_EQ(classRegistered, 1);
  EXPECT_EQ(winsockStatus, 0);
}

}  // namespace
