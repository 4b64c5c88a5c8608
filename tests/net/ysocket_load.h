// Many live YSocket objects at once, each connected to one loopback listener, each reading a line
// the peer sent and writing one back.
#pragma once

#include "tarvel/ysocket.h"

#include "../peers/loopback_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sockettest {

inline void ExchangeALineEach(int objects) {
  peers::Listener listener(objects);
  std::vector<std::unique_ptr<YSocket>> sockets;
  std::vector<peers::Socket> peers;
  for (int i = 0; i < objects; ++i) {
    sockets.push_back(std::make_unique<YSocket>());
    ASSERT_EQ(sockets.back()->Connect("127.0.0.1", listener.port(), 5), 0) << "object " << i + 1;
    peers.push_back(listener.Accept());
    ASSERT_TRUE(peers.back().valid()) << "object " << i + 1;
  }
  for (int i = 0; i < objects; ++i) ASSERT_TRUE(peers[i].Send("line " + std::to_string(i) + "\r\n"));
  for (int i = 0; i < objects; ++i) {
    char line[32];
    ASSERT_EQ(sockets[i]->ReadString(line, sizeof line), 0) << "object " << i + 1;
    EXPECT_EQ(std::string(line), "line " + std::to_string(i));
    std::string reply = "reply " + std::to_string(i) + "\r\n";
    ASSERT_EQ(sockets[i]->WriteString(reply.data(), static_cast<int>(reply.size())), 0) << "object " << i + 1;
  }
  for (int i = 0; i < objects; ++i) EXPECT_EQ(peers[i].Receive(), "reply " + std::to_string(i) + "\r\n");
}

}  // namespace sockettest
