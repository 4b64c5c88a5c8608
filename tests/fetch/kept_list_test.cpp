// A list on several threads keeps each worker's http:// connection for its next job to the same
// server: counted at nginx's end, and at a scripted server's, which also sees every kept
// connection closed when the list ends, a stop included.
#include "tarvel/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../http/keep_alive_peer.h"
#include "../support/peer_state.h"
#include "../support/temp_dir.h"

namespace {

using httptest::KeepAlivePeer;
using httptest::KeptReply;
using httptest::Reply;

std::string WriteList(const TempDir& dir, const std::vector<std::string>& lines) {
  std::string path = dir / "list.txt";
  std::ofstream list(path, std::ios::binary);
  for (const std::string& line : lines) list << line << "\r\n";
  return path;
}

// The connection numbers of the requests nginx logged whose line holds marker.
std::vector<std::string> NginxConnections(const std::string& marker) {
  std::ifstream log(PeerValue("nginx", "NGINX_ACCESS_LOG"), std::ios::binary);
  std::vector<std::string> connections;
  for (std::string line; std::getline(log, line);) {
    if (line.find(marker) != std::string::npos) connections.push_back(line.substr(0, line.find(' ')));
  }
  return connections;
}

std::string Marker() {
  std::random_device random;
  return "run=" + std::to_string(random()) + "-" + std::to_string(random());
}

// Lines that each fetch nginx's page into out<k>.html, marked so that the access log tells them apart.
std::vector<std::string> NginxPageLines(int count, const std::string& marker) {
  std::string base = "http://127.0.0.1:" + PeerValue("nginx", "NGINX_PORT");
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) lines.push_back("-o out" + std::to_string(k) + ".html " + base + "/page.html?" + marker);
  return lines;
}

// Lines that each fetch /x from the scripted peer into out<k>.
std::vector<std::string> PeerLines(int count, const KeepAlivePeer& peer) {
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) lines.push_back("-o out" + std::to_string(k) + " http://" + peer.Url("/x"));
  return lines;
}

TEST(KeptList, EachWorkerKeepsItsConnectionToNginx) {
  TempDir dir;
  std::string marker = Marker();
  std::string command = "-n 4 -t 20 -d " + dir.path() + " -i " + WriteList(dir, NginxPageLines(40, marker));
  EXPECT_EQ(40, D3evo(command.c_str(), nullptr));
  std::vector<std::string> connections = NginxConnections(marker);
  EXPECT_EQ(40u, connections.size());
  std::set<std::string> distinct(connections.begin(), connections.end());
  EXPECT_LE(distinct.size(), 4u) << "one connection for each of the four workers";
  EXPECT_GE(distinct.size(), 1u);
}

TEST(KeptList, AListOfOneJobAtATimeStillConnectsForEachJob) {
  TempDir dir;
  std::string marker = Marker();
  std::string command = "-t 20 -d " + dir.path() + " -i " + WriteList(dir, NginxPageLines(6, marker));
  EXPECT_EQ(6, D3evo(command.c_str(), nullptr));
  std::vector<std::string> connections = NginxConnections(marker);
  EXPECT_EQ(6u, std::set<std::string>(connections.begin(), connections.end()).size());
}

TEST(KeptList, EveryKeptConnectionClosesWhenTheListEnds) {
  TempDir dir;
  std::vector<Reply> replies;
  for (int k = 0; k < 30; ++k) replies.push_back(KeptReply("body " + std::to_string(k)));
  KeepAlivePeer peer(replies);
  std::string command = "-n 3 -t 20 -d " + dir.path() + " -i " + WriteList(dir, PeerLines(30, peer));
  EXPECT_EQ(30, D3evo(command.c_str(), nullptr));
  EXPECT_LE(peer.connections(), 3);
  EXPECT_EQ(30u, peer.requests().size());
  EXPECT_TRUE(peer.ClientClosedEveryConnection());
}

std::atomic<int> progressCalls{0};
int32_t TARVEL_API StopAtTheTenthCall(int32_t, const void*) { return ++progressCalls >= 10 ? 1 : 0; }

TEST(KeptList, AStopClosesEveryKeptConnection) {
  TempDir dir;
  std::vector<Reply> replies;
  for (int k = 0; k < 30; ++k) replies.push_back(KeptReply("body " + std::to_string(k)));
  KeepAlivePeer peer(replies);
  std::string command = "-n 3 -t 20 -d " + dir.path() + " -i " + WriteList(dir, PeerLines(30, peer));
  progressCalls = 0;
  int32_t fetched = D3evo(command.c_str(), StopAtTheTenthCall);
  EXPECT_GE(fetched, 0);
  EXPECT_LT(fetched, 30);
  EXPECT_LE(peer.connections(), 3);
  EXPECT_TRUE(peer.ClientClosedEveryConnection());
}

}  // namespace
