// YSsl against scripted TLS servers that shape the records on the wire.
#include "tls_test_support.h"

#include "../peers/loopback_peer.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ScriptedBody() {
  std::string body;
  char line[32];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(line, sizeof line, "record line %04d\n", i);
    body += line;
  }
  return body;
}

// The sizes of all socket reads the sink was told about.
std::vector<int> SocketReads() {
  std::vector<int> sizes;
  for (const std::string& text : SinkTexts()) {
    int size = 0;
    if (std::sscanf(text.c_str(), "SSL %d bytes of read data received", &size) == 1) sizes.push_back(size);
  }
  return sizes;
}

class YSslWire : public TlsClient {
protected:
  int ConnectTo(const char* key) { return ssl.Connect("localhost", PeerPort("tls_script", key), 10); }
};

TEST_F(YSslWire, RecordsSplitAcrossReadsAreJoined) {
  ASSERT_EQ(ConnectTo("SPLIT_PORT"), 0);
  ASSERT_EQ(ssl.Handshake(), 0) << ssl.lastMessage;
  Reply reply = Get("/split", "localhost");
  ASSERT_FALSE(reply.header.empty());
  EXPECT_EQ(reply.header[0], "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.body, ScriptedBody());
  // The server sends 40 bytes at a time with a pause after each: a busy machine may let several
  // pieces pile up before a read, but the reply's record (longer than the reply's text) could come
  // in one read only if the client slept through all 140 pauses, so it was joined from pieces.
  size_t replyText = reply.body.size() + 2;
  for (const std::string& line : reply.header) replyText += line.size() + 2;
  std::vector<int> reads = SocketReads();
  ASSERT_GE(reads.size(), 2u);
  for (int size : reads) EXPECT_LT(static_cast<size_t>(size), replyText);
}

TEST_F(YSslWire, SeveralRecordsInOneReadComeOutOneRecordEach) {
  ASSERT_EQ(ConnectTo("COALESCE_PORT"), 0);
  ASSERT_EQ(ssl.Handshake(), 0) << ssl.lastMessage;
  Reply reply = Get("/coalesce", "localhost");
  ASSERT_GE(reply.header.size(), 3u);
  EXPECT_EQ(reply.header[0], "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.header[2], "X-Shape: scripted");
  EXPECT_EQ(reply.body, ScriptedBody());
  // Header lines were cut out of 5-byte records; each body block is one record (or the leftover
  // of the last header record).
  for (size_t i = 1; i < reply.blockSizes.size(); ++i) EXPECT_LE(reply.blockSizes[i], 5);
  EXPECT_LT(SocketReads().size() * 10, reply.blockSizes.size());
}

TEST_F(YSslWire, ApplicationDataBehindTheLastHandshakeMessageIsReadFirst) {
  ASSERT_EQ(ConnectTo("BUNDLE_PORT"), 0);
  ASSERT_EQ(ssl.Handshake(), 0) << ssl.lastMessage;
  EXPECT_TRUE(SinkSaw("bytes of app data was bundled with handshake data"));
  std::string bundled = PeerValue("tls_script", "BUNDLED") + "\n";
  std::string got;
  while (got.size() < bundled.size()) {
    int length = 0;
    int error = 0;
    char* block = ssl.Read(&length, &error, 0);
    ASSERT_NE(block, nullptr) << "error " << error;
    got.append(block, static_cast<size_t>(length));
    socket.Free(block);
  }
  EXPECT_EQ(got, bundled);
  EXPECT_TRUE(SinkSaw("Protocol: TLS1.2\r\n"));
}

TEST_F(YSslWire, RequestSentWhileBundledBytesWaitLeavesThemIntact) {
  ASSERT_EQ(ConnectTo("BUNDLE_PORT"), 0);
  ASSERT_EQ(ssl.Handshake(), 0) << ssl.lastMessage;
  ASSERT_GT(ssl.ioPending, 0);
  // The request goes out while the bytes behind the Finished are still undecrypted.
  Reply reply = Get("/after-bundle", "localhost");
  EXPECT_EQ(reply.sendResult, 0);
  ASSERT_GE(reply.header.size(), 2u) << ssl.lastMessage;
  EXPECT_EQ(reply.header[0], PeerValue("tls_script", "BUNDLED"));
  EXPECT_EQ(reply.header[1], "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.body, ScriptedBody());
}

// How a stream without a length ends: each end is told apart.
struct EndCase {
  const char* portKey;
  int endError;
  const char* lastMessage;
};

class StreamEnds : public YSslWire, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StreamEnds, EachEndHasItsOwnResult) {
  if (GetParam().endError == static_cast<int>(0x00090317u)) SKIP_UNDER_WINE(kWineHidesCloseNotify);
  ASSERT_EQ(ConnectTo(GetParam().portKey), 0);
  ASSERT_EQ(ssl.Handshake(), 0) << ssl.lastMessage;
  Reply reply = Get("/unsized", "localhost");
  ASSERT_GE(reply.header.size(), 2u);
  EXPECT_EQ(reply.header[1], "X-Shape: unsized");
  EXPECT_EQ(reply.body, ScriptedBody());
  EXPECT_EQ(reply.endError, GetParam().endError) << ssl.lastMessage;
  if (GetParam().lastMessage != nullptr) {
    EXPECT_STREQ(ssl.lastMessage, GetParam().lastMessage);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StreamEnds,
    ::testing::Values(EndCase{"NOTIFY_END_PORT", static_cast<int>(0x00090317u), nullptr},
                      EndCase{"BARE_CLOSE_PORT", kTlsTruncated, nullptr},
                      EndCase{"CUT_RECORD_PORT", static_cast<int>(0x80090304u), "Server unexpectedly disconnected"}),
    [](const ::testing::TestParamInfo<EndCase>& param) {
      std::string key = param.param.portKey;
      return key.substr(0, key.size() - 5);
    });

TEST_F(YSslWire, CloseInTheMiddleOfTheHandshakeFails) {
  ASSERT_EQ(ConnectTo("MIDCLOSE_PORT"), 0);
  EXPECT_EQ(static_cast<uint32_t>(ssl.Handshake()), 0x80090304u);
  EXPECT_EQ(ssl.handshakeDone, 0);
  EXPECT_TRUE(SinkSaw("bytes of handshake data received"));
}

// A server that takes the client's hello and then says nothing, or resets: the handshake ends
// with the socket's own code.
struct StalledHandshakeCase {
  const char* name;
  bool reset;
  int status;
};

class StalledHandshake : public TlsClient, public ::testing::WithParamInterface<StalledHandshakeCase> {};

TEST_P(StalledHandshake, EndsWithTheSocketsCode) {
  if (GetParam().reset) SKIP_UNDER_WINE("an FD_CLOSE after a reset carries no WSAECONNRESET there");
  bool reset = GetParam().reset;
  peers::ScriptedServer server([reset](peers::Socket& peer) {
    peer.Receive();
    if (reset) {
      peer.Reset();
    } else {
      peer.ReceiveAll();
    }
  });
  ASSERT_EQ(ssl.Connect("127.0.0.1", server.port(), 1), 0);
  EXPECT_EQ(ssl.Handshake(), GetParam().status) << ssl.lastMessage;
  EXPECT_EQ(ssl.handshakeDone, 0);
  socket.Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledHandshake,
                         ::testing::Values(StalledHandshakeCase{"Silent", false, -2},
                                           StalledHandshakeCase{"Reset", true, 10054}),
                         [](const ::testing::TestParamInfo<StalledHandshakeCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(YSslWire, ServerSpeakingOnlySsl3IsRefusedWithoutARequest) {
  size_t before = Received("SSL3_PORT").size();
  ASSERT_EQ(ConnectTo("SSL3_PORT"), 0);
  EXPECT_NE(ssl.Handshake(), 0);
  EXPECT_EQ(ssl.handshakeDone, 0);
  socket.Close();
  // The server notes what it got once the connection is gone.
  for (int i = 0; i < 60 && Received("SSL3_PORT").size() == before; ++i) win::Sleep(50);
  std::vector<std::string> received = Received("SSL3_PORT");
  ASSERT_GT(received.size(), before);
  for (const std::string& bytes : received) {
    // Anything that came back is an alert record (content type 21), never application data.
    if (!bytes.empty()) {
      EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 21u);
    }
  }
}

}  // namespace
