// The CONNECT tunnel against scripted proxies: the request as sent and every kind of reply.
#include "tls_test_support.h"

#include "../peers/loopback_peer.h"

#include <memory>
#include <string>

namespace {

// Drives YSsl::Connect through scripted proxies on the loopback interface and checks the CONNECT
// request, the result and the state left behind. The proxy's handler gathers the request up to its
// empty line and then answers, while the test waits inside Connect. Handler and test share the
// request text, which is compared only after the socket is closed and the proxy joined, when
// nothing writes to it any more. Further tests cover an unreachable proxy and settings that must
// stop Connect before it opens a connection.
struct ProxyCase {
  const char* name;
  std::string reply;
  bool closeAfterReply;
  int result;
  int connected;
  std::string lastMessage;  // empty: not checked
};

class ProxyReplies : public ::testing::TestWithParam<ProxyCase> {};

// A proxy that takes the CONNECT request, answers with the case's reply and keeps the
// connection open (or closes it) until the client goes.
TEST_P(ProxyReplies, TunnelResultFollowsTheStatus) {
  const ProxyCase& c = GetParam();
  auto request = std::make_shared<std::string>();
  peers::ScriptedServer proxy([&c, request](peers::Socket& peer) {
    // The request may arrive in pieces, so they are joined until the empty line is seen. An empty
    // piece means that the client has gone, and no reply is sent.
    while (request->find("\r\n\r\n") == std::string::npos) {
      std::string piece = peer.Receive();
      if (piece.empty()) return;
      *request += piece;
    }
    peer.Send(c.reply);
    // With the connection held open, Connect has to stop at the reply's empty line by itself and
    // can't rely on the end of the stream.
    if (!c.closeAfterReply) peer.ReceiveAll();
  });
  YSocket socket;
  YSsl ssl;
  ssl.transport = &socket;
  ssl.SetProxy("127.0.0.1", proxy.port(), 5);
  EXPECT_EQ(ssl.Connect("target.example", 8443, 5), c.result);
  EXPECT_EQ(ssl.connected, c.connected);
  if (!c.lastMessage.empty()) {
    EXPECT_EQ(std::string(ssl.lastMessage), c.lastMessage);
  }
  // Must come before Join: the handler may still be in ReceiveAll, which ends only when the client
  // goes.
  socket.Close();
  proxy.Join();
  EXPECT_EQ(*request, "CONNECT target.example:8443 HTTP/1.0\r\n\r\n");
}

// 13 characters and 5000 more, far beyond lastMessage, which keeps the first 511.
const std::string longLine = "HTTP/1.0 502 " + std::string(5000, 'x');

// Only status 200 gives 0 and a connection, even if the proxy closes before the empty line.
// Statuses 407 and 502 come back negated, a reply without a status gives -100, and 201 comes back
// as plain 201. Callers must therefore compare with 0; a test for negative values would take 201
// for a tunnel.
INSTANTIATE_TEST_SUITE_P(
    Replies, ProxyReplies,
    ::testing::Values(
        ProxyCase{"Established", "HTTP/1.0 200 Connection established\r\nProxy-agent: p\r\nVia: 1.0 p\r\n\r\n",
                  false, 0, 1, ""},
        ProxyCase{"ClosedBeforeTheEmptyLine", "HTTP/1.1 200 OK\r\nX-A: 1\r\n", true, 0, 1, ""},
        ProxyCase{"LowerCaseStatusLine", "http/1.0 200 ok\r\n\r\n", false, 0, 1, ""},
        ProxyCase{"CredentialsWanted", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false, -407, 0,
                  "HTTP/1.1 407 Proxy Authentication Required"},
        ProxyCase{"OtherSuccess", "HTTP/1.0 201 Created\r\n\r\n", false, 201, 0, ""},
        ProxyCase{"StatusWithoutBlank", "HTTP/1.0\r\n\r\n", false, -100, 0, "HTTP/1.0"},
        ProxyCase{"NoStatusAtAll", "\r\n", false, -100, 0, ""},
        ProxyCase{"NothingBeforeClosing", "", true, -100, 0, ""},
        ProxyCase{"LongStatusLineIsCut", longLine + "\r\n\r\n", false, -502, 0, longLine.substr(0, 511)}),
    [](const ::testing::TestParamInfo<ProxyCase>& param) { return std::string(param.param.name); });

TEST(ProxyRequest, CarriesTheCredentialsAndTheTargetNotTheProxy) {
  auto request = std::make_shared<std::string>();
  peers::ScriptedServer proxy([request](peers::Socket& peer) {
    while (request->find("\r\n\r\n") == std::string::npos) {
      std::string piece = peer.Receive();
      if (piece.empty()) return;
      *request += piece;
    }
    peer.Send("HTTP/1.0 200 OK\r\n\r\n");
    peer.ReceiveAll();
  });
  YSocket socket;
  YSsl ssl;
  ssl.transport = &socket;
  // Changes the request line to HTTP/1.1; the cases above leave it unset and send HTTP/1.0.
  ssl.httpMinor = 1;
  // The text is sent unchanged after "Basic ", so the caller has to encode it beforehand.
  ssl.SetProxyAuth("dXNlcjpwdw==");
  ssl.SetProxy("127.0.0.1", proxy.port(), 5);
  EXPECT_EQ(ssl.Connect("target.example", 443, 5), 0);
  EXPECT_STREQ(ssl.targetHost, "target.example");
  socket.Close();
  proxy.Join();
  EXPECT_EQ(*request, "CONNECT target.example:443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n\r\n");
}

TEST(ProxyRequest, UnreachableProxyFailsWithTheSocketsCodeInTheMessage) {
  YSocket socket;
  YSsl ssl;
  ssl.transport = &socket;
  int port = peers::RefusedPort();
  ssl.SetProxy("127.0.0.1", port, 5);
  // The result is just -1; the socket's code, 10061 for a refused connection, is found only in the
  // message.
  EXPECT_EQ(ssl.Connect("target.example", 443, 5), -1);
  EXPECT_EQ(std::string(ssl.lastMessage),
            "connect failed 10061  \"127.0.0.1\" (" + std::to_string(port) + ")");
}

// Proxy settings too long for their fields are refused before anything connects: the empty
// name left behind would reach the machine's own host, with the proxy's credentials.
struct OverlongCase {
  const char* name;
  size_t hostLength;
  size_t credentialsLength;
};

class OverlongProxySettings : public ::testing::TestWithParam<OverlongCase> {};

TEST_P(OverlongProxySettings, AreRefusedBeforeAnythingConnects) {
  peers::Listener local;
  YSocket socket;
  YSsl ssl;
  ssl.transport = &socket;
  ssl.SetProxyAuth(std::string(GetParam().credentialsLength, 'c').c_str());
  std::string host(GetParam().hostLength, 'h');
  // A host of 63 characters or fewer names the loopback interface itself.
  if (host.size() < 64) host = "127.0.0.1";
  ssl.SetProxy(host.c_str(), local.port(), 5);
  // A code of its own, apart from -1 for a failed connect and -100 for a reply without a status.
  EXPECT_EQ(ssl.Connect("target.example", 443, 5), -101);
  EXPECT_EQ(ssl.connected, 0);
  // The listener is on the very port the settings name, so an attempt to connect would show up
  // within the 300 milliseconds.
  EXPECT_FALSE(local.Accept(peers::milliseconds(300)).valid());
}

// Each row has one setting too long and the other within its limit, so each check must work alone.
INSTANTIATE_TEST_SUITE_P(Settings, OverlongProxySettings,
                         ::testing::Values(OverlongCase{"Host64", 64, 10}, OverlongCase{"Host200", 200, 0},
                                           OverlongCase{"Credentials128", 9, 128},
                                           OverlongCase{"Credentials500", 9, 500}),
                         [](const ::testing::TestParamInfo<OverlongCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
