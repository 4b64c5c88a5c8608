// The provider against an OpenSSL server in process, for what a real server does only on cue.
#include "memory_server.h"

#include <gtest/gtest.h>

namespace {

using memory_peer::Bytes;
using memory_peer::Client;
using memory_peer::Server;

// How many TLS records bytes hold, by their headers.
int RecordCount(const Bytes& bytes) {
  int count = 0;
  // The length sits in header bytes 3 and 4, high byte first, so a header ending in 0x01 0x10
  // moves at by 5 + 272. Fewer than five trailing bytes are not counted, but a record whose body
  // is cut short still is.
  for (size_t at = 0; at + 5 <= bytes.size(); at += 5 + ((bytes[at + 3] << 8) | bytes[at + 4])) ++count;
  return count;
}

TEST(MemoryPeer, DataBehindTheLastHandshakeMessageIsLeftAsExtra) {
  Server server(TLS1_2_VERSION);
  Client client;
  Bytes extra;
  // TLS 1.2 lets the server finish last: Handshake writes the early text as soon as the server's
  // step reports completion, so its Finished and the data reach the client in one input.
  ASSERT_EQ(client.Handshake(server, extra, true, "first words"), SEC_E_OK);
  ASSERT_EQ(RecordCount(extra), 1);  // exactly the data record, nothing of the handshake
  std::string text;
  EXPECT_EQ(client.Decrypt(extra, text), SEC_E_OK);
  EXPECT_EQ(text, "first words");
  EXPECT_TRUE(extra.empty());
}

// The target name is the server name the client hello carries; an address literal is never one.
TEST(MemoryPeer, TheTargetNameIsSentAsTheServerName) {
  struct Case {
    const char* target;
    // The name the server must see, or nullptr when the hello must carry none.
    const char* sent;
  } cases[] = {{"memory.test", "memory.test"}, {"www.example.com", "www.example.com"}, {"127.0.0.1", nullptr},
               {"::1", nullptr}, {"", nullptr}};
  for (const Case& c : cases) {
    Server server;
    Client client(c.target);
    Bytes extra;
    ASSERT_EQ(client.Handshake(server, extra), SEC_E_OK) << c.target;
    const char* sent = SSL_get_servername(server.ssl(), TLSEXT_NAMETYPE_host_name);
    if (c.sent) {
      EXPECT_STREQ(sent, c.sent);
    } else {
      EXPECT_EQ(sent, nullptr) << c.target;
    }
  }
}

TEST(MemoryPeer, SeveralRecordsInOneInputComeOutOneAtATime) {
  Server server;
  Client client;
  Bytes bytes;
  ASSERT_EQ(client.Handshake(server, bytes), SEC_E_OK);
  server.Write("one");
  server.Write("two");
  server.Write("three");
  Bytes more = server.Take();  // with the session tickets in front
  bytes.insert(bytes.end(), more.begin(), more.end());
  std::vector<std::string> records;
  while (!bytes.empty()) {
    std::string text;
    ASSERT_EQ(client.Decrypt(bytes, text), SEC_E_OK);
    // Tickets decrypt with SEC_E_OK but add no text, so only records with data are kept.
    if (!text.empty()) records.push_back(text);
  }
  EXPECT_EQ(records, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(MemoryPeer, APartialRecordAsksForTheMissingBytes) {
  Server server;
  Client client;
  Bytes bytes;
  ASSERT_EQ(client.Handshake(server, bytes), SEC_E_OK);
  server.Read();  // the server sends its tickets once the client's Finished is in
  // The tickets must be decrypted before the record under test: TLS 1.3 derives each record's
  // nonce from a running count, so records only open in the order they were sealed.
  Bytes tickets = server.Take();
  std::string ignored;
  while (!tickets.empty()) ASSERT_EQ(client.Decrypt(tickets, ignored), SEC_E_OK);
  server.Write("split record");
  Bytes record = server.Take();
  // The cuts leave nothing, part of the header, the bare header, and all but the last byte.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{5}, record.size() - 1}) {
    Bytes part(record.begin(), record.begin() + static_cast<long>(cut));
    std::string text;
    EXPECT_EQ(client.Decrypt(part, text), SEC_E_INCOMPLETE_MESSAGE) << cut;
    // Until the five header bytes are there, only the rest of the header can be asked for: a cut
    // at 3 misses 2. From 5 on the length is known, so the count runs to the record's end, and the
    // last cut misses 1.
    EXPECT_EQ(client.lastMissing(), cut < 5 ? 5 - cut : record.size() - cut) << cut;
  }
  std::string text;
  // The short tries worked on copies and must not have advanced the context, or the whole record
  // would no longer decrypt.
  EXPECT_EQ(client.Decrypt(record, text), SEC_E_OK);
  EXPECT_EQ(text, "split record");
}

TEST(MemoryPeer, ATlsOneTwoRenegotiationIsSteppedByTheCaller) {
  Server server(TLS1_2_VERSION);
  Client client;
  Bytes bytes;
  ASSERT_EQ(client.Handshake(server, bytes), SEC_E_OK);
  // This only marks the renegotiation as wanted; nothing is sent until the server steps.
  ASSERT_EQ(SSL_renegotiate(server.ssl()), 1);
  server.Step();  // sends the hello request
  bytes = server.Take();
  std::string text;
  ASSERT_EQ(client.Decrypt(bytes, text), SEC_I_RENEGOTIATE);
  Bytes extra;
  // The context already exists, so Handshake skips the opening step without input and goes
  // straight into its loop, where the client's new hello comes out of a step on the existing
  // context.
  ASSERT_EQ(client.Handshake(server, extra), SEC_E_OK);
  // Zero means the server saw the renegotiation through, not merely that the client reported
  // success.
  EXPECT_EQ(SSL_renegotiate_pending(server.ssl()), 0);
  server.Write("after renegotiation");
  bytes = server.Take();
  EXPECT_EQ(client.Decrypt(bytes, text), SEC_E_OK);
  EXPECT_EQ(text, "after renegotiation");
  Bytes records;
  ASSERT_EQ(client.Encrypt("and back", records), SEC_E_OK);
  server.Give(records);
  EXPECT_EQ(server.Read(), "and back");
}

TEST(MemoryPeer, ATlsOneThreeKeyUpdateIsHandledInside) {
  Server server;
  Client client;
  Bytes bytes;
  ASSERT_EQ(client.Handshake(server, bytes), SEC_E_OK);
  server.Read();
  // The update is only queued here and goes out ahead of the next write, so the text that follows
  // is already sealed with the new keys.
  ASSERT_EQ(SSL_key_update(server.ssl(), SSL_KEY_UPDATE_REQUESTED), 1);
  server.Write("after the update");
  Bytes more = server.Take();
  bytes.insert(bytes.end(), more.begin(), more.end());
  std::string text;
  while (!bytes.empty()) ASSERT_EQ(client.Decrypt(bytes, text), SEC_E_OK);
  // Decrypt appends to text, so equality also shows that the tickets and the key update added
  // nothing.
  EXPECT_EQ(text, "after the update");
  // Our answering key update goes out in front of the next record, and the server reads on.
  Bytes records;
  ASSERT_EQ(client.Encrypt("reply", records), SEC_E_OK);
  EXPECT_EQ(RecordCount(records), 2);
  server.Give(records);
  EXPECT_EQ(server.Read(), "reply");
}

// Each requested update is answered in front of our next record; a peer that piles up more answers
// than one record can carry is refused instead of breaking that record.
TEST(MemoryPeer, KeyUpdatesPiledUpWhileWeAreSilentAreAllAnswered) {
  struct Case {
    int updates;
    bool accepted;
  } cases[] = {{2, true}, {30, true}, {200, false}};
  for (const Case& c : cases) {
    Server server;
    Client client;
    Bytes bytes;
    ASSERT_EQ(client.Handshake(server, bytes), SEC_E_OK);
    server.Read();
    for (int i = 0; i < c.updates; ++i) {
      // The write in each round flushes the queued update. Without it, repeated requests would
      // merge into one, and the client would not owe c.updates answers.
      SSL_key_update(server.ssl(), SSL_KEY_UPDATE_REQUESTED);
      server.Write("u");
    }
    Bytes more = server.Take();
    bytes.insert(bytes.end(), more.begin(), more.end());
    std::string text;
    SECURITY_STATUS status = SEC_E_OK;
    while (!bytes.empty() && status == SEC_E_OK) status = client.Decrypt(bytes, text);
    if (!c.accepted) {
      // The refusal comes while reading, before the client tries to send anything.
      EXPECT_EQ(status, SEC_E_ILLEGAL_MESSAGE) << c.updates;
      continue;
    }
    ASSERT_EQ(status, SEC_E_OK) << c.updates;
    EXPECT_EQ(text, std::string(static_cast<size_t>(c.updates), 'u'));
    Bytes records;
    ASSERT_EQ(client.Encrypt("reply", records), SEC_E_OK) << c.updates;
    // One answer for each update plus the data record: 30 updates give 31 records. Encrypt builds
    // a single block from the reported stream sizes, so all of them have to fit in it.
    EXPECT_EQ(RecordCount(records), c.updates + 1);
    server.Give(records);
    EXPECT_EQ(server.Read(), "reply") << c.updates;
  }
}

TEST(MemoryPeer, RecordsOfAnySizeUpToTheMaximumRoundTrip) {
  Server server;
  Client client;
  Bytes bytes;
  ASSERT_EQ(client.Handshake(server, bytes), SEC_E_OK);
  // 16384 is the most plaintext one TLS record may hold; the test ends with one byte more, which
  // must be refused rather than split.
  for (size_t size : {size_t{1}, size_t{1000}, size_t{16384}}) {
    std::string text(size, 'x');
    Bytes records;
    ASSERT_EQ(client.Encrypt(text, records), SEC_E_OK);
    EXPECT_EQ(RecordCount(records), 1);
    server.Give(records);
    EXPECT_EQ(server.Read(), text);
    server.Write(text);
    Bytes back = server.Take();
    std::string echoed;
    while (!back.empty()) ASSERT_EQ(client.Decrypt(back, echoed), SEC_E_OK);
    EXPECT_EQ(echoed, text);
  }
  Bytes records;
  EXPECT_EQ(client.Encrypt(std::string(16385, 'x'), records), SEC_E_BUFFER_TOO_SMALL);
}

// The caller owns the result and keeps both keys. The issuer is only a name here: nothing checks
// that signer belongs to it, so the caller has to pass the matching pair.
X509* Certificate(const char* subject, const char* issuer, EVP_PKEY* key, EVP_PKEY* signer) {
  X509* x509 = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 7);
  X509_gmtime_adj(X509_getm_notBefore(x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
  X509_set_pubkey(x509, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(x509), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(issuer), -1, -1, 0);
  X509_sign(x509, signer, EVP_sha256());
  return x509;
}

// Two certificates that name each other as issuer: the walk up the sent chain must still end.
TEST(MemoryPeer, AChainWhoseNamesRunInACircleIsWalkedToItsEnd) {
  EVP_PKEY* first = EVP_EC_gen("P-256");
  EVP_PKEY* second = EVP_EC_gen("P-256");
  // Each is signed with the other's key, so names and signatures both lead from first to second
  // and back.
  X509* leaf = Certificate("first", "second", first, second);
  X509* other = Certificate("second", "first", second, first);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, leaf);
  SSL_CTX_use_PrivateKey(ctx, first);
  SSL_CTX_add1_chain_cert(ctx, other);
  // The context holds its own references to the certificates and the key, so the local ones can go
  // before the server is made.
  X509_free(leaf);
  X509_free(other);
  EVP_PKEY_free(first);
  EVP_PKEY_free(second);
  Server server(ctx);
  Client client;
  Bytes extra;
  ASSERT_EQ(client.Handshake(server, extra), SEC_E_OK);

  PCCERT_CONTEXT certificate = nullptr;
  ASSERT_EQ(client.table()->QueryContextAttributesA(client.context(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate),
            SEC_E_OK);
  HMODULE crypt32 = win::LoadLibraryA("Crypt32.dll");
  auto getIssuer = reinterpret_cast<win::CertGetIssuerCertificateFromStoreProc>(
      reinterpret_cast<void (*)()>(win::GetProcAddress(crypt32, "CertGetIssuerCertificateFromStore")));
  auto release = reinterpret_cast<win::CertFreeCertificateContextProc>(
      reinterpret_cast<void (*)()>(win::GetProcAddress(crypt32, "CertFreeCertificateContext")));
  int steps = 0;
  PCCERT_CONTEXT current = certificate;
  // The cap turns an endless walk into a failed count instead of a hanging test.
  while (steps < 10) {
    DWORD flags = 0;
    PCCERT_CONTEXT issuer = getIssuer(certificate->hCertStore, current, nullptr, &flags);
    if (!issuer) break;
    ++steps;
    // Each issuer is a reference of our own and is dropped once its successor is found. The leaf
    // is kept, because its store is read in every round, and is released after the loop.
    if (current != certificate) release(current);
    current = issuer;
  }
  if (current != certificate) release(current);
  release(certificate);
  // The walk goes from leaf to other and stops there, although other names the leaf as its issuer.
  EXPECT_EQ(steps, 1);
}

struct Damage {
  const char* name;
  size_t at;  // the byte changed; past the end means the record is replaced by bytes that are not TLS
  // An XOR mask for that byte; unused when the record is replaced.
  unsigned char flip;
  SECURITY_STATUS status;
};

class DamagedRecordTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedRecordTest, FailsAndEndsTheContext) {
  Server server;
  Client client;
  Bytes bytes;
  ASSERT_EQ(client.Handshake(server, bytes), SEC_E_OK);
  server.Write("intact");
  // The tickets come in front here too, so the small offsets fall in the first record taken, which
  // is also the one Decrypt reads.
  Bytes record = server.Take();
  const Damage& damage = GetParam();
  if (damage.at < record.size()) {
    record[damage.at] ^= damage.flip;
  } else {
    record.assign({'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '4', '0', '0'});
  }
  std::string text;
  EXPECT_EQ(client.Decrypt(record, text), damage.status);
  EXPECT_EQ(text, "");
  server.Write("later");
  Bytes later = server.Take();
  // This record is undamaged: the refusal comes from the context, which the first failure has
  // ended.
  EXPECT_EQ(client.Decrypt(later, text), SEC_E_CONTEXT_EXPIRED);
}

// Offsets 0 to 4 are the header and 20 lies in the sealed body. Flipping 0x60 in the high length
// byte adds 0x6000, or 24576, to a short record's length, more than any record may have.
INSTANTIATE_TEST_SUITE_P(Records, DamagedRecordTest,
                         ::testing::Values(Damage{"ciphertext", 20, 0x01, SEC_E_DECRYPT_FAILURE},
                                           Damage{"type", 0, 0x20, SEC_E_ILLEGAL_MESSAGE},
                                           Damage{"version", 1, 0x20, SEC_E_ILLEGAL_MESSAGE},
                                           Damage{"length beyond any record", 3, 0x60, SEC_E_ILLEGAL_MESSAGE},
                                           Damage{"not tls", 100000, 0, SEC_E_ILLEGAL_MESSAGE}),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                           std::string name = param.param.name;
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name.
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

TEST(MemoryPeer, AReplyThatIsNotTlsFailsTheHandshakeAtOnce) {
  Client client;
  Bytes token;
  size_t extra = 0;
  ASSERT_EQ(client.Step(nullptr, token, extra), SEC_I_CONTINUE_NEEDED);
  ASSERT_FALSE(token.empty());
  Bytes reply = {'H', 'T', 'T', 'P', '/', '1', '.', '0', ' ', '4', '0', '0', '\r', '\n'};
  // Read as a header, 'P' and '/' would announce 0x502F, or 20527, bytes. The step must fail on
  // what it has and not ask for more input.
  EXPECT_EQ(client.Step(&reply, token, extra), SEC_E_ILLEGAL_MESSAGE);
}

TEST(MemoryPeer, NoRecordsBeforeTheHandshakeCompletes) {
  Client client;
  Bytes token;
  size_t extra = 0;
  ASSERT_EQ(client.Step(nullptr, token, extra), SEC_I_CONTINUE_NEEDED);
  // A complete application data record with a two-byte body, so the refusal cannot be for missing
  // bytes.
  Bytes bytes = {23, 3, 3, 0, 2, 1, 2};
  std::string text;
  EXPECT_EQ(client.Decrypt(bytes, text), SEC_E_CONTEXT_EXPIRED);
  Bytes records;
  // Encrypt may already stop at the stream sizes query, so any failure will do.
  EXPECT_NE(client.Encrypt("early", records), SEC_E_OK);
}

}  // namespace
