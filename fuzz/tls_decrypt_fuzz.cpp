// DecryptMessage and the handshake step over arbitrary bytes from the network. The first byte
// chooses what the bytes meet:
//   0  the reply to our client hello, in two pieces cut where the second byte says;
//   1  records after a completed handshake (TLS 1.2 when the second byte is odd, else 1.3);
//   2  the rest as plaintext that a real server sends, its records then cut and one byte flipped
//      where the second and third bytes say.
// Every buffer the provider hands back must lie within the input.
#include "../tests/tls_provider/posix/memory_server.h"

#include <cstddef>
#include <cstdint>

namespace {

using memory_peer::Bytes;
using memory_peer::Client;
using memory_peer::Server;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckBuffers(const SecBuffer* buffers, const unsigned char* start, size_t count) {
  for (int i = 0; i < 4; ++i) {
    const SecBuffer& b = buffers[i];
    if (b.BufferType != SECBUFFER_DATA && b.BufferType != SECBUFFER_EXTRA && b.BufferType != SECBUFFER_STREAM_HEADER &&
        b.BufferType != SECBUFFER_STREAM_TRAILER)
      continue;
    auto* p = static_cast<const unsigned char*>(b.pvBuffer);
    Require(p >= start && p + b.cbBuffer <= start + count);
  }
}

// Decrypts record after record, as a caller does, until the bytes run out or a status ends it.
void DecryptAll(Client& client, Bytes bytes) {
  for (int turn = 0; turn < 4096 && !bytes.empty(); ++turn) {
    SecBuffer buffers[4] = {{static_cast<ULONG>(bytes.size()), SECBUFFER_DATA, bytes.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = client.table()->DecryptMessage(client.context(), &message, 0, nullptr);
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) return;
    CheckBuffers(buffers, bytes.data(), bytes.size());
    Bytes rest;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_EXTRA) rest.assign(static_cast<unsigned char*>(b.pvBuffer),
                                                       static_cast<unsigned char*>(b.pvBuffer) + b.cbBuffer);
    }
    Require(rest.size() < bytes.size());
    bytes.swap(rest);
  }
}

void HandshakeReply(const uint8_t* data, size_t size) {
  Client client;
  Bytes token;
  size_t extra = 0;
  if (client.Step(nullptr, token, extra) != SEC_I_CONTINUE_NEEDED || size == 0) return;
  size_t cut = data[0] % (size + 1);
  Bytes input(data + 1, data + std::max<size_t>(cut, 1));
  for (const Bytes& piece : {input, Bytes(data + std::max<size_t>(cut, 1), data + size)}) {
    Bytes pending = piece;
    SECURITY_STATUS status = client.Step(&pending, token, extra);
    Require(extra <= pending.size());
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) return;
  }
}

void RecordsAfterHandshake(const uint8_t* data, size_t size) {
  if (size == 0) return;
  Server server(data[0] & 1 ? TLS1_2_VERSION : TLS1_3_VERSION);
  Client client;
  Bytes extra;
  if (client.Handshake(server, extra) != SEC_E_OK) __builtin_trap();
  DecryptAll(client, Bytes(data + 1, data + size));
}

void RealRecords(const uint8_t* data, size_t size) {
  if (size < 2) return;
  Server server;
  Client client;
  Bytes records;
  if (client.Handshake(server, records) != SEC_E_OK) __builtin_trap();
  server.Read();
  server.Write(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  Bytes more = server.Take();
  records.insert(records.end(), more.begin(), more.end());
  if (data[1] & 0x80) records[(data[0] * 7u) % records.size()] ^= static_cast<unsigned char>(data[1] | 1);
  size_t cut = (data[0] * 131u) % (records.size() + 1);
  DecryptAll(client, Bytes(records.begin(), records.begin() + static_cast<long>(cut)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: HandshakeReply(data + 1, size - 1); break;
    case 1: RecordsAfterHandshake(data + 1, size - 1); break;
    default: RealRecords(data + 1, size - 1); break;
  }
  ERR_clear_error();
  return 0;
}
