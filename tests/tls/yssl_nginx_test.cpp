// YSsl against nginx with TLS: a whole exchange, server certificates that must be refused,
// client certificates and an old protocol.
#include "tls_test_support.h"

#include <string>

namespace {

// Runs whole TLS exchanges between YSsl and a local nginx, whose ports, documents and access logs
// are looked up through PeerValue and PeerPort. The port key picks the server setup: a good
// certificate, one to be refused, a demand for a client certificate, or an old protocol. Tests
// that expect success mostly go through ConnectAndShake and compare what was read with the file on
// disk. Tests of a refusal call Connect and Handshake separately, so the step that fails is known,
// and the access log serves as the server's own account of what reached it.
std::string Docs(const std::string& name) { return PeerValue("nginx_tls", "DOCS") + "/" + name; }

class YSslNginx : public TlsClient {
protected:
  int ConnectAndShake(const char* portKey) {
    int connected = ssl.Connect("localhost", PeerPort("nginx_tls", portKey), 10);
    // ASSERT can't be used in a function that returns a value, so a failure is recorded here and
    // handed to the caller, which stops on any nonzero result.
    EXPECT_EQ(connected, 0) << ssl.lastMessage;
    if (connected != 0) return connected;
    return ssl.Handshake();
  }
  std::string AccessLog(const char* portKey) {
    // The key is part of the setting's name: "PORT" looks up ACCESS_LOG_PORT.
    return FileText(PeerValue("nginx_tls", std::string("ACCESS_LOG_") + portKey));
  }
};

TEST_F(YSslNginx, FetchesADocumentAndEndsWithCloseNotify) {
  ASSERT_EQ(ConnectAndShake("PORT"), 0) << ssl.lastMessage;
  // A kept-alive exchange leaves the server's end open, so the close notify meets a live peer
  // instead of racing the reset of one that has closed (which a write split in two would lose).
  std::string request = "GET /lines.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";
  EXPECT_EQ(ssl.Send(request.data(), static_cast<int32_t>(request.size())), 0);
  char line[8192];
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0) << ssl.lastMessage;
  EXPECT_EQ(std::string(line).rfind("HTTP/1.1 200", 0), 0u) << line;
  // Skips the header lines. The empty line that ends them comes back as success with an empty
  // text, while a failure also ends the loop and shows up in the body reads.
  while (ssl.ReadString(line, sizeof line) == 0 && line[0] != '\0') {
  }
  std::string expected = FileText(Docs("lines.txt"));
  std::string body;
  // Counts bytes instead of reading to the end: the connection is kept alive, so a read past the
  // body would wait for data that isn't coming.
  while (body.size() < expected.size()) {
    int length = 0;
    int error = 0;
    char* block = ssl.Read(&length, &error, 0);
    ASSERT_NE(block, nullptr) << "error " << error << " after " << body.size() << " bytes";
    body.append(block, static_cast<size_t>(length));
    // Each block belongs to the caller and goes back through the socket that supplied it.
    socket.Free(block);
  }
  EXPECT_EQ(body, expected);
  EXPECT_TRUE(SinkSaw("SSL Handshake was successful"));
  EXPECT_TRUE(SinkSaw("SSL Server subject: "));
  EXPECT_TRUE(SinkSaw("Cipher: AES\r\n"));
  ssl.Disconnect();
  EXPECT_TRUE(SinkSaw("SSL Sending Close Notify"));
  EXPECT_EQ(ssl.connected, 0);
  EXPECT_NE(std::string(ssl.lastMessage), "Error disconnecting from server");
}

TEST_F(YSslNginx, NegotiatesTls13) {
  SKIP_UNDER_WINE("its provider negotiates TLS 1.3 only for credentials of a newer layout");
  ASSERT_EQ(ConnectAndShake("PORT"), 0) << ssl.lastMessage;
  EXPECT_TRUE(SinkSaw("Protocol: TLS1.3\r\n"));
  // The query marks this request in a log that other tests on the same port also write to.
  Reply reply = Get("/hello.txt?tls13", "localhost");
  EXPECT_EQ(reply.body, FileText(Docs("hello.txt")));
  EXPECT_NE(AccessLog("PORT").find("GET /hello.txt?tls13 HTTP/1.0|localhost|TLSv1.3|"), std::string::npos);
}

TEST_F(YSslNginx, ManyRecordsArriveWholeOneBlockAtATime) {
  ASSERT_EQ(ConnectAndShake("PORT"), 0) << ssl.lastMessage;
  Reply reply = Get("/big.bin", "localhost");
  EXPECT_EQ(reply.body.size(), FileText(Docs("big.bin")).size());
  EXPECT_EQ(reply.body, FileText(Docs("big.bin")));
  // A TLS record carries at most 16384 bytes of plaintext, so a larger block would mean that
  // records had been joined.
  for (int size : reply.blockSizes) EXPECT_LE(size, 16384);
}

struct RefusedServer {
  const char* portKey;
  const char* why;
};

// YSslNginx already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class RefusedServers : public YSslNginx, public ::testing::WithParamInterface<RefusedServer> {};

TEST_P(RefusedServers, HandshakeFailsAndNoRequestLeaves) {
  const char* key = GetParam().portKey;
  // The TCP connection itself succeeds; the certificate is judged in Handshake, which must then
  // also take back connected.
  ASSERT_EQ(ssl.Connect("localhost", PeerPort("nginx_tls", key), 10), 0) << ssl.lastMessage;
  EXPECT_NE(ssl.Handshake(), 0);
  EXPECT_STREQ(ssl.lastMessage, "Error authenticating server credentials!");
  EXPECT_EQ(ssl.connected, 0);
  EXPECT_EQ(ssl.handshakeDone, 0);
  std::string request = "GET /hello.txt HTTP/1.0\r\n\r\n";
  // A caller that ignores the failed handshake must still be unable to send.
  EXPECT_NE(ssl.Send(request.data(), static_cast<int32_t>(request.size())), 0);
  ssl.Disconnect();
  // This needs a log nobody else fills: no test may complete a request on these ports.
  EXPECT_EQ(AccessLog(key), "") << "the request reached the " << GetParam().why << " server";
}

INSTANTIATE_TEST_SUITE_P(Certificates, RefusedServers,
                         ::testing::Values(RefusedServer{"OTHER_PORT", "wrong-name"},
                                           RefusedServer{"EXPIRED_PORT", "expired"},
                                           RefusedServer{"STRANGER_PORT", "untrusted"}),
                         [](const ::testing::TestParamInfo<RefusedServer>& param) {
                           std::string name = param.param.portKey;
                           return name.substr(0, name.find('_'));
                         });

TEST_F(YSslNginx, ClientCertificateFoundBySubjectIsAccepted) {
  std::string subject = "tarvel test CLIENT";  // matched without regard to case
  std::snprintf(ssl.certSubject, sizeof ssl.certSubject, "%s", subject.c_str());
  ASSERT_EQ(ConnectAndShake("VERIFY_PORT"), 0) << ssl.lastMessage;
  // The notice repeats the subject as configured, while the server's log below has the
  // certificate's own spelling.
  EXPECT_TRUE(SinkSaw("SSL Client Certificate: " + subject));
  Reply reply = Get("/hello.txt", "localhost");
  ASSERT_FALSE(reply.header.empty());
  EXPECT_EQ(reply.header[0].rfind("HTTP/1.1 200", 0), 0u) << reply.header[0];
  EXPECT_EQ(reply.body, FileText(Docs("hello.txt")));
  EXPECT_NE(AccessLog("VERIFY_PORT").find("CN=Tarvel Test Client"), std::string::npos);
}

TEST_F(YSslNginx, UnknownClientSubjectFailsBeforeAnythingIsSent) {
  std::snprintf(ssl.certSubject, sizeof ssl.certSubject, "%s", "Nobody In The Store");
  ASSERT_EQ(ssl.Connect("localhost", PeerPort("nginx_tls", "VERIFY_PORT"), 10), 0);
  // SEC_E_NO_CREDENTIALS: a subject that isn't found is an error, not a reason to go on without a
  // certificate.
  EXPECT_EQ(static_cast<uint32_t>(ssl.Handshake()), 0x8009030Eu);
  EXPECT_EQ(std::string(ssl.lastMessage).rfind("Error creating credentials ", 0), 0u) << ssl.lastMessage;
  EXPECT_TRUE(SinkSaw("CertFindCertificateInStore Nobody In The Store 0x"));
  EXPECT_FALSE(SinkSaw("bytes of handshake data sent"));
}

TEST_F(YSslNginx, WithoutAClientCertificateTheServerRefusesTheRequest) {
  // The handshake succeeds even so. The refusal comes later as an HTTP 400, so only the reply's
  // status shows it.
  ASSERT_EQ(ConnectAndShake("VERIFY_PORT"), 0) << ssl.lastMessage;
  EXPECT_FALSE(SinkSaw("SSL Client Certificate"));
  Reply reply = Get("/hello.txt", "localhost");
  ASSERT_FALSE(reply.header.empty());
  EXPECT_EQ(reply.header[0].rfind("HTTP/1.1 400", 0), 0u) << reply.header[0];
}

TEST_F(YSslNginx, ServerOfferingOnlyTls10IsRefused) {
  ASSERT_EQ(ssl.Connect("localhost", PeerPort("nginx_tls", "OLD_PORT"), 10), 0);
  EXPECT_NE(ssl.Handshake(), 0);
  EXPECT_EQ(ssl.handshakeDone, 0);
  EXPECT_EQ(AccessLog("OLD_PORT"), "");
}

}  // namespace
