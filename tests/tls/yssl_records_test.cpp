// Reading over a provider whose records are simple frames (one length byte, then that many
// bytes of data), so that record boundaries and post-handshake messages are the test's to choose.
// The socket never connects: any read that goes to the network fails, so each test shows that
// its bytes came from the records already received.
#include "tls_test_support.h"

#include <cstring>
#include <string>

namespace {

// A frame whose length byte is 0 stands for a post-handshake message: DecryptMessage reports
// SEC_I_RENEGOTIATE and leaves it, with all behind it, as extra bytes for the handshake loop.
std::string handshakeInput;
SECURITY_STATUS handshakeAnswer = SEC_E_OK;

SECURITY_STATUS WINAPI DecryptFrame(PCtxtHandle, PSecBufferDesc message, ULONG, ULONG*) {
  SecBuffer* buffers = message->pBuffers;
  ULONG count = buffers[0].cbBuffer;
  unsigned char* bytes = static_cast<unsigned char*>(buffers[0].pvBuffer);
  if (count == 0) return SEC_E_INCOMPLETE_MESSAGE;
  if (bytes[0] == 0) {
    buffers[1] = {count, SECBUFFER_EXTRA, bytes};
    return SEC_I_RENEGOTIATE;
  }
  ULONG length = bytes[0];
  if (count < length + 1) return SEC_E_INCOMPLETE_MESSAGE;
  buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
  buffers[0].cbBuffer = 1;
  buffers[1] = {length, SECBUFFER_DATA, bytes + 1};
  if (count > length + 1) buffers[3] = {count - length - 1, SECBUFFER_EXTRA, bytes + length + 1};
  return SEC_E_OK;
}

// The handshake loop's step: takes the message frame (a 0 byte and the next byte as its length)
// and hands everything behind it back as extra bytes.
SECURITY_STATUS WINAPI TakeHandshakeFrame(PCredHandle, PCtxtHandle, SEC_CHAR*, ULONG, ULONG, ULONG,
                                          PSecBufferDesc input, ULONG, PCtxtHandle, PSecBufferDesc, ULONG*,
                                          PTimeStamp) {
  if (input == nullptr) return static_cast<SECURITY_STATUS>(0x80090304u);
  SecBuffer* buffers = input->pBuffers;
  const char* bytes = static_cast<const char*>(buffers[0].pvBuffer);
  handshakeInput.assign(bytes, buffers[0].cbBuffer);
  if (buffers[0].cbBuffer < 2) return SEC_E_INCOMPLETE_MESSAGE;
  ULONG used = 2 + static_cast<unsigned char>(bytes[1]);
  if (used < buffers[0].cbBuffer) buffers[1] = {buffers[0].cbBuffer - used, SECBUFFER_EXTRA, nullptr};
  return handshakeAnswer;
}

SECURITY_STATUS WINAPI Succeed(PCtxtHandle) { return SEC_E_OK; }
SECURITY_STATUS WINAPI SucceedApply(PCtxtHandle, PSecBufferDesc) { return SEC_E_OK; }
// The server's certificate, the one the fixture says was judged at the handshake.
BYTE judgedBytes[] = {0x30, 0x03, 0x02, 0x01, 0x07};
CERT_CONTEXT judged = {X509_ASN_ENCODING, judgedBytes, sizeof judgedBytes, nullptr, nullptr};
SECURITY_STATUS WINAPI SucceedQuery(PCtxtHandle, ULONG attribute, void* buffer) {
  if (attribute == SECPKG_ATTR_REMOTE_CERT_CONTEXT) *static_cast<PCCERT_CONTEXT*>(buffer) = &judged;
  return SEC_E_OK;
}
SECURITY_STATUS WINAPI SucceedFree(void*) { return SEC_E_OK; }
SECURITY_STATUS WINAPI SucceedEncrypt(PCtxtHandle, ULONG, PSecBufferDesc, ULONG) { return SEC_E_OK; }
SECURITY_STATUS WINAPI SucceedAcquire(SEC_CHAR*, SEC_CHAR*, ULONG, void*, void*, SEC_GET_KEY_FN, void*, PCredHandle,
                                      PTimeStamp) {
  return SEC_E_OK;
}

class FramedRecords : public ::testing::Test {
protected:
  void SetUp() override {
    handshakeInput.clear();
    handshakeAnswer = SEC_E_OK;
    ssl.transport = &socket;
    SecurityFunctionTableA& table = ssl.secTable;
    table.AcquireCredentialsHandleA = SucceedAcquire;
    table.FreeCredentialsHandle = Succeed;
    table.InitializeSecurityContextA = TakeHandshakeFrame;
    table.DeleteSecurityContext = Succeed;
    table.ApplyControlToken = SucceedApply;
    table.QueryContextAttributesA = SucceedQuery;
    table.FreeContextBuffer = SucceedFree;
    table.EncryptMessage = SucceedEncrypt;
    table.DecryptMessage = DecryptFrame;
    ssl.judgedCertificate.assign(judgedBytes, judgedBytes + sizeof judgedBytes);
    ssl.ioSize = 64;
    ssl.ioBuffer = new char[65];
    ssl.connected = 1;
  }

  // Records as received from the server: each piece becomes one frame.
  void Receive(std::initializer_list<std::string> records, const std::string& tail = "") {
    std::string wire;
    for (const std::string& record : records) wire += static_cast<char>(record.size()) + record;
    wire += tail;
    ASSERT_LE(wire.size(), static_cast<size_t>(ssl.ioSize));
    std::memcpy(ssl.ioBuffer, wire.data(), wire.size());
    ssl.ioPending = static_cast<int32_t>(wire.size());
  }

  std::string ReadBlock(int* error) {
    int length = 0;
    char* block = ssl.Read(&length, error, 0);
    if (block == nullptr) return "<none>";
    EXPECT_EQ(block[length], '\0');
    std::string bytes(block, static_cast<size_t>(length));
    socket.Free(block);
    return bytes;
  }

  YSocket socket;
  YSsl ssl;
};

TEST_F(FramedRecords, LinesAcrossRecordsThenTheBodyBytesBehindThem) {
  Receive({"abc\r\nde", "f\n", "g\rh\nBO", "DY"});
  char line[64];
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "abc");
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "def");
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "g\rh");
  int error = -7;
  EXPECT_EQ(ReadBlock(&error), "BO");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadBlock(&error), "DY");
  EXPECT_EQ(ReadBlock(&error), "<none>");
  EXPECT_NE(error, 0);
}

TEST_F(FramedRecords, LineOverSeveralRecordsIsGatheredOnce) {
  Receive({"x", "y", "z", "!\n", "after\n"});
  char line[64];
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "xyz!");
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "after");
}

TEST_F(FramedRecords, LongLineIsCutAndTheNextLineFollows) {
  Receive({"abcdefg\nnext\n"});
  char line[4];
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "abc");
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "nex");
}

TEST_F(FramedRecords, PartialLastLineIsDroppedAtTheEnd) {
  Receive({"whole\npart"});
  char line[64];
  ASSERT_EQ(ssl.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "whole");
  // The read that would finish it fails with the socket's own code (never connected: 10038).
  EXPECT_EQ(ssl.ReadString(line, sizeof line), 10038);
  EXPECT_STREQ(line, "");
}

TEST_F(FramedRecords, PostHandshakeMessageGoesToTheHandshakeAndReadingGoesOn) {
  Receive({"first"}, std::string("\0\3tkt", 5) + "\6second");
  int error = 0;
  EXPECT_EQ(ReadBlock(&error), "first");
  EXPECT_EQ(ReadBlock(&error), "second");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(handshakeInput, std::string("\0\3tkt", 5) + "\6second");
}

TEST_F(FramedRecords, FailedRenegotiationEndsReadingWithItsCode) {
  handshakeAnswer = static_cast<SECURITY_STATUS>(0x80090326u);
  Receive({}, std::string("\0\3tkt", 5) + "\6second");
  int error = 0;
  EXPECT_EQ(ReadBlock(&error), "<none>");
  EXPECT_EQ(error, -9);
}

TEST_F(FramedRecords, IncompleteRecordWhenTheReadFailsIsAnError) {
  Receive({std::string(40, 'a')}, std::string(1, '\x30'));  // a second frame of 48 bytes begins
  int error = 0;
  EXPECT_EQ(ReadBlock(&error), std::string(40, 'a'));
  EXPECT_EQ(ssl.ioPending, 1);
  // The rest of that frame cannot come from the unconnected socket, whose own code says why.
  EXPECT_EQ(ReadBlock(&error), "<none>");
  EXPECT_EQ(error, 10038);
  EXPECT_STREQ(ssl.lastMessage, "Error 10038 reading data from server");
}

TEST_F(FramedRecords, LineWithoutEndFailsOnceItPassesItsCap) {
  // Records keep coming, none with a line end: the read stops at the cap, not at the sender's
  // pleasure (here the records would run out first and show as the socket's error).
  ssl.ioSize = 1 << 16;
  delete[] ssl.ioBuffer;
  ssl.ioBuffer = new char[(1 << 16) + 1];
  std::vector<std::string> records(200, std::string(100, 'x'));
  std::string wire;
  for (const std::string& record : records) wire += static_cast<char>(record.size()) + record;
  std::memcpy(ssl.ioBuffer, wire.data(), wire.size());
  ssl.ioPending = static_cast<int32_t>(wire.size());
  char line[64];
  EXPECT_EQ(ssl.ReadString(line, sizeof line), kLineTooLong);
  EXPECT_STREQ(line, "");
  // What the cap let in was read, and no more than a record past it.
  EXPECT_GT(ssl.ioPending, 0);
  EXPECT_LE(int64_t{static_cast<int64_t>(wire.size()) - ssl.ioPending}, int64_t{kLineCap + 101});
}

}  // namespace
