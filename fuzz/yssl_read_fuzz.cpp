// YSsl::Read and YSsl::ReadString over a fake security provider whose DecryptMessage (and, for
// renegotiations, InitializeSecurityContextA) hand out statuses and buffer layouts the input
// chooses, while the bytes arrive over a real loopback connection in pieces the input chooses.
//
// Input: byte 0 = number of wire pieces (mod 8); each piece 2 bytes of length (mod 6000); then
// the provider's script: every DecryptMessage takes 4 bytes (status, data length, extra length,
// layout), every InitializeSecurityContextA 3 bytes (status, extra length, token length); the
// byte after each read picks ReadString or Read. An exhausted script ends the data.
#include "tarvel/ysocket.h"
#include "tls/yssl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reading position in the part of the input that scripts the provider. It borrows the bytes, so it
// is valid only while the fuzzer's input is. Take hands out one byte and moves on; at the end it
// returns false and leaves *out unchanged.
struct Script {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool Take(uint8_t* out) {
    if (at >= size) return false;
    *out = data[at++];
    return true;
  }
};
// Global because the provider functions have fixed signatures with no room for a context pointer;
// the read loop draws from the same position.
Script script;

// SEC_E_OK stands twice so that about a third of the choices deliver data.
const SECURITY_STATUS decryptStatuses[] = {
    SEC_E_OK, SEC_E_OK, SEC_E_INCOMPLETE_MESSAGE, SEC_I_RENEGOTIATE, SEC_I_CONTEXT_EXPIRED,
    static_cast<SECURITY_STATUS>(0x80090330u) /* decrypt failure */};

// Expects the whole message in buffer 0 and three more buffers behind it, since slots 1 to 3 are
// rewritten on success. The bytes themselves stay as they arrived.
SECURITY_STATUS WINAPI FakeDecrypt(PCtxtHandle, PSecBufferDesc message, ULONG, ULONG*) {
  uint8_t choice[4];
  for (uint8_t& byte : choice) {
    if (!script.Take(&byte)) return SEC_I_CONTEXT_EXPIRED;
  }
  SecBuffer* buffers = message->pBuffers;
  ULONG count = buffers[0].cbBuffer;
  char* bytes = static_cast<char*>(buffers[0].pvBuffer);
  SECURITY_STATUS status = decryptStatuses[choice[0] % (sizeof decryptStatuses / sizeof decryptStatuses[0])];
  // These statuses leave the buffers as the caller set them up; only SEC_E_OK and
  // SEC_I_RENEGOTIATE go on to describe data.
  if (status == SEC_E_INCOMPLETE_MESSAGE || status < 0 || status == SEC_I_CONTEXT_EXPIRED) return status;
  // As a real provider does: header, data decrypted in place, trailer, and the unread rest.
  ULONG header = count < 5 ? count : 5;
  // Keeps the data inside the message: with count 105 and header 5, a choice of 200 gives 200 %
  // 101 = 99 bytes. A message of 5 bytes or fewer has none.
  ULONG dataLength = count - header == 0 ? 0 : choice[1] % (count - header + 1);
  // With the top bit set the length ignores the message and can reach 255 * 7 = 1785, more than
  // was passed in. Otherwise it stays within what header and data leave over.
  ULONG extra = (choice[3] & 0x80) != 0 ? choice[2] * 7u : choice[2] % (count - header - dataLength + 1);
  // Slots come from the same byte as the flags: 0x25 (37) puts the data in slot 1 + 37 % 3 = 2 and
  // the extra in slot 1 + 9 % 3 = 1.
  int dataSlot = 1 + choice[3] % 3;
  int extraSlot = 1 + (choice[3] >> 2) % 3;
  for (int i = 1; i < 4; ++i) {
    buffers[i].BufferType = (choice[3] & 0x40) != 0 ? SECBUFFER_STREAM_TRAILER : SECBUFFER_EMPTY;
    buffers[i].cbBuffer = 0;
    buffers[i].pvBuffer = nullptr;
  }
  // Only the type changes; length and pointer still describe the whole message.
  buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
  buffers[dataSlot] = {dataLength, SECBUFFER_DATA, bytes + header};
  // Data wins when both fall on one slot. The extra carries a length but a null pointer, so a
  // reader has to work out the position itself.
  if ((choice[3] & 0x20) != 0 && extraSlot != dataSlot) {
    buffers[extraSlot] = {extra, SECBUFFER_EXTRA, nullptr};
  }
  return status;
}

const SECURITY_STATUS handshakeStatuses[] = {SEC_E_OK, SEC_I_CONTINUE_NEEDED, SEC_E_INCOMPLETE_MESSAGE,
                                             SEC_I_INCOMPLETE_CREDENTIALS,
                                             static_cast<SECURITY_STATUS>(0x80090326u) /* illegal message */};

// Plays one handshake step. An exhausted script gives a failure status, so a renegotiation cannot
// go on without input.
SECURITY_STATUS WINAPI FakeInitialize(PCredHandle, PCtxtHandle, SEC_CHAR*, ULONG, ULONG, ULONG, PSecBufferDesc input,
                                      ULONG, PCtxtHandle, PSecBufferDesc output, ULONG* attributes, PTimeStamp) {
  uint8_t choice[3];
  for (uint8_t& byte : choice) {
    if (!script.Take(&byte)) return static_cast<SECURITY_STATUS>(0x80090326u);
  }
  *attributes = ISC_RET_EXTENDED_ERROR;
  // A multiple of 4 yields a token of that many bytes. Zero gives a non-null pointer with length
  // 0, which still has to be released.
  if (choice[2] % 4 == 0 && output != nullptr) {
    output->pBuffers[0].cbBuffer = choice[2];
    output->pBuffers[0].pvBuffer = new char[choice[2] + 1]();
  }
  if (input != nullptr && input->cBuffers >= 2) {
    ULONG offered = input->pBuffers[0].cbBuffer;
    input->pBuffers[1].BufferType = SECBUFFER_EXTRA;
    // Between nothing and all of the offered bytes are reported unread: 99 offered and a choice of
    // 250 give 250 % 100 = 50.
    input->pBuffers[1].cbBuffer = offered == 0 ? 0 : choice[1] % (offered + 1);
  }
  return handshakeStatuses[choice[0] % (sizeof handshakeStatuses / sizeof handshakeStatuses[0])];
}

// Must stay delete[], to match the new char[] of the tokens in FakeInitialize.
SECURITY_STATUS WINAPI FakeFreeBuffer(void* buffer) {
  delete[] static_cast<char*>(buffer);
  return SEC_E_OK;
}
// Serves for both credentials and contexts, as SSPI gives the two handles one type.
SECURITY_STATUS WINAPI FakeHandle(PCtxtHandle) { return SEC_E_OK; }
SECURITY_STATUS WINAPI FakeApply(PCtxtHandle, PSecBufferDesc) { return SEC_E_OK; }
// The server's certificate stays the one judged at the handshake, so reading goes on past a
// renegotiation.
BYTE judgedBytes[] = {0x30, 0x03, 0x02, 0x01, 0x07};
// Static and without a certificate store, so the same context can be handed out repeatedly.
CERT_CONTEXT judged = {X509_ASN_ENCODING, judgedBytes, sizeof judgedBytes, nullptr, nullptr};
// Answers the certificate query alone; the stream sizes are therefore set by hand in
// InstallFakeProvider.
SECURITY_STATUS WINAPI FakeQuery(PCtxtHandle, ULONG attribute, void* buffer) {
  if (attribute != SECPKG_ATTR_REMOTE_CERT_CONTEXT) return static_cast<SECURITY_STATUS>(0x80090302u);
  *static_cast<PCCERT_CONTEXT*>(buffer) = &judged;
  return SEC_E_OK;
}
SECURITY_STATUS WINAPI FakeEncrypt(PCtxtHandle, ULONG, PSecBufferDesc, ULONG) { return SEC_E_OK; }
SECURITY_STATUS WINAPI FakeAcquire(SEC_CHAR*, SEC_CHAR*, ULONG, void*, void*, SEC_GET_KEY_FN, void*, PCredHandle,
                                   PTimeStamp) {
  return SEC_E_OK;
}

// Puts ssl straight into the state after a finished handshake, so the first read goes to
// FakeDecrypt. Call it before any read.
void InstallFakeProvider(YSsl& ssl) {
  ssl.secTable.AcquireCredentialsHandleA = FakeAcquire;
  ssl.secTable.FreeCredentialsHandle = FakeHandle;
  ssl.secTable.InitializeSecurityContextA = FakeInitialize;
  ssl.secTable.DeleteSecurityContext = FakeHandle;
  ssl.secTable.ApplyControlToken = FakeApply;
  ssl.secTable.QueryContextAttributesA = FakeQuery;
  ssl.secTable.FreeContextBuffer = FakeFreeBuffer;
  ssl.secTable.EncryptMessage = FakeEncrypt;
  ssl.secTable.DecryptMessage = FakeDecrypt;
  ssl.judgedCertificate.assign(judgedBytes, judgedBytes + sizeof judgedBytes);
  // The same 5 bytes that FakeDecrypt takes as the header.
  ssl.streamSizes.cbHeader = 5;
  ssl.streamSizes.cbTrailer = 16;
  ssl.streamSizes.cbMaximumMessage = 16384;
  // 24597 bytes: one record of the largest size with header and trailer, and 8192 beyond it.
  ssl.ioSize = 5 + 16 + 16384 + 8192;
  ssl.ioBuffer = new char[static_cast<size_t>(ssl.ioSize) + 1];
  ssl.ioPending = 0;
  ssl.connected = 1;
  ssl.handshakeDone = 1;
  // Any value will do for the fakes, which ignore their handles.
  ssl.ctxHandle.dwLower = 1;
  ssl.ctxHandle.dwUpper = 1;
}

// One loopback listener for the whole run; each input gets a fresh connection to it.
SOCKET Listener(int* port) {
  // Kept across inputs; the socket is made on the first call and its port remembered.
  static SOCKET listener = INVALID_SOCKET;
  static int listenPort = 0;
  if (listener == INVALID_SOCKET) {
    listener = win::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = win::htonl(0x7f000001);
    // Port 0 lets the system pick a free one, which getsockname reads back below.
    address.sin_port = 0;
    win::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    win::listen(listener, 4);
    int length = sizeof address;
    win::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listenPort = win::ntohs(address.sin_port);
  }
  *port = listenPort;
  return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t at = 0;
  int pieces = data[at++] % 8;
  std::vector<std::vector<char>> wire;
  for (int i = 0; i < pieces && at + 2 <= size; ++i) {
    // High byte first: 0x17 0x71 is 6001, which gives a length of 1. A length of 0 makes an empty
    // piece, skipped when sending.
    size_t length = (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % 6000;
    at += 2;
    std::vector<char> piece(length);
    for (size_t j = 0; j < length; ++j) piece[j] = static_cast<char>(j * 31 + i);
    wire.push_back(std::move(piece));
  }
  // Replaces the script of the previous input, whose bytes are no longer valid.
  script = Script{data + at, size - at, 0};

  int port = 0;
  SOCKET listener = Listener(&port);
  YSocket socket;
  // Connecting before accept works in one thread because the listener's queue completes the
  // connection.
  if (socket.Connect("127.0.0.1", port, 2) != 0) return 0;
  SOCKET peer = win::accept(listener, nullptr, nullptr);
  if (peer == INVALID_SOCKET) return 0;
  for (const std::vector<char>& piece : wire) {
    if (!piece.empty()) win::send(peer, piece.data(), static_cast<int>(piece.size()), 0);
  }
  // Closing after the last piece makes the reader meet the end of the stream instead of waiting
  // for more.
  win::closesocket(peer);

  YSsl ssl;
  // The socket is declared before ssl and so outlives it.
  ssl.transport = &socket;
  InstallFakeProvider(ssl);
  // The limit ends runs whose reads keep succeeding. Once the script is used up, pick is 0 and
  // Read is called.
  for (int call = 0; call < 64; ++call) {
    uint8_t pick = 0;
    if (!script.Take(&pick)) pick = 0;
    if ((pick & 1) != 0) {
      char line[64];
      if (ssl.ReadString(line, sizeof line) != 0) break;
      if (std::strlen(line) >= sizeof line) __builtin_trap();
    } else {
      int length = 0;
      int error = 0;
      char* block = ssl.Read(&length, &error, 0);
      if (block == nullptr) break;
      // The block must hold a NUL just after its counted bytes.
      if (length < 0 || block[length] != '\0') __builtin_trap();
      socket.Free(block);
    }
    // Checked after each successful read: the pending count must stay within the buffer allocated
    // above.
    if (ssl.ioPending < 0 || ssl.ioPending > ssl.ioSize) __builtin_trap();
  }
  return 0;
}
