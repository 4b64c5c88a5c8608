#include "http/http_fetch.h"

#include "common/failure_text.h"
#include "http/bounded_text.h"
#include "http/http_request.h"
#include "http/http_transport.h"
#include "http/kept_connection.h"
#include "http/response_header.h"
#include "http/response_store.h"
#include "tarvel/ysocket.h"
#include "tls/yssl.h"

namespace {

// The https:// connection: a YSsl over the job's socket, given the tunnel before it connects;
// its Connect and Handshake together make up this transport's Connect.
class TlsTransport final : public HttpTransport {
public:
  TlsTransport(YSocket& socket, const W3Job& job, const HttpTarget& target) : socket_(socket) {
    ssl_.transport = &socket;
    ssl_.notifyUser = 0;
    ssl_.notifyProc = nullptr;
    ssl_.httpMinor = 0;
    // PrepareTarget has refused subjects that do not fit.
    if (job.clientCertSubject != nullptr) {
      BoundedText(ssl_.certSubject, sizeof ssl_.certSubject).Append(job.clientCertSubject);
    }
    if (target.proxyHost != nullptr) {
      if (target.proxyAuth[0] != '\0') ssl_.SetProxyAuth(target.proxyAuth);
      ssl_.SetProxy(target.proxyHost, target.proxyPort, target.proxySeconds);
    }
  }

  // Through a proxy the tunnel goes to the port the URL names (443 when it names none).
  int Connect(const char* host, int port, int seconds) override {
    int result = ssl_.Connect(host, port, seconds);
    // YSsl says no more than -1 of a connection that was not made; the socket says why, as it
    // does for http://.
    if (result == -1 && socket_.GetConnectResult() != 0) result = socket_.GetConnectResult();
    if (result != 0) return result;
    return ssl_.Handshake();
  }
  int Send(const char* data, int length) override {
    SECURITY_STATUS status = ssl_.Send(data, length);
    if (status == SEC_E_OK) return 0;
    // The socket's code (a reset, memory running out) says more than the provider's status.
    return ssl_.SendFailure() != 0 ? ssl_.SendFailure() : status;
  }
  // A request the TLS layer could not seal may leave the connection open and silent: no reply comes.
  bool ReadLearnsFailedSend() const override { return false; }
  int ReadString(char* line, int size) override { return ssl_.ReadString(line, size); }
  // Over TLS only close notify is the orderly end (-3, as a socket's close is for http://).
  char* Read(int* outLength, int* outError) override {
    char* block = ssl_.Read(outLength, outError, 0);
    if (block == nullptr && *outError == SEC_I_CONTEXT_EXPIRED) *outError = -3;
    return block;
  }
  void Release(char* block) override { socket_.Free(block); }
  void Disconnect() override { ssl_.Disconnect(); }

private:
  YSocket& socket_;
  YSsl ssl_;
};

int32_t Connect(W3Job& job, const HttpTarget& target, HttpTransport& transport) {
  // A proxy of http:// is connected itself; a tunnel is the TLS transport's own business.
  bool viaProxy = target.proxyHost != nullptr && job.schemeHttps == 0;
  int result = viaProxy ? transport.Connect(target.proxyHost, target.proxyPort, target.proxySeconds)
                        : transport.Connect(target.host, target.port, target.seconds);
  if (result == 0) return 0;
  BoundedText(job.resultText, sizeof job.resultText).Append("cannot connect");
  return Negated(result);
}

// No reply comes to a request that never went out: the job ends now with the reason, not after
// its time-out.
int32_t Unsent(W3Job& job, int sent) {
  BoundedText text(job.resultText, sizeof job.resultText);
  text.Append("cannot send the request");
  bool socketResult = sent > 0 || sent >= -3;
  if (socketResult) {
    char why[64];
    DescribeSocketResult(sent, why, sizeof why);
    text.Append(": ").Append(why);
  }
  return Negated(sent);
}

int32_t RefuseLongRequest(W3Job& job) {
  BoundedText(job.resultText, sizeof job.resultText).Append("request too long");
  return -101;
}

// Sends the request and reads the response header: true with the header, false with *result.
bool Ask(W3Job& job, HttpTransport& transport, const char* request, int length, ResponseHeader& header,
         int32_t* result) {
  int sent = transport.Send(request, length);
  if (sent != 0 && !transport.ReadLearnsFailedSend()) {
    *result = Unsent(job, sent);
    return false;
  }
  return ReadResponseHeader(transport, job, header, result);
}

int32_t Exchange(W3Job& job, const HttpTarget& target, HttpTransport& transport) {
  char request[kRequestSize];
  int length = BuildRequest(job, target, request);
  if (length < 0) return RefuseLongRequest(job);
  int32_t result = Connect(job, target, transport);
  if (result != 0) return result;
  ResponseHeader header;
  if (!Ask(job, transport, request, length, header, &result)) return result;
  bool endsAtLength = false;
  return StoreResponse(job, target.outputPath, header, transport, &endsAtLength);
}

// Whether the socket holds bytes not yet read: a reply, or a part of one.
bool HoldsUnreadBytes(YSocket& socket) {
  int length = 0;
  int error = 0;
  char* peeked = socket.Read(&length, &error, 1);
  if (peeked == nullptr) return false;
  socket.Free(peeked);
  return true;
}

// A kept connection the server closed or reset while it lay idle: no byte of a reply came, so the
// request is safe to send again.
bool ClosedWhileKept(const ResponseHeader& header, int32_t result, YSocket& socket) {
  bool closed = result == -3 || result == -WSAECONNRESET || result == -WSAECONNABORTED;
  return closed && !header.replyBegun && !HoldsUnreadBytes(socket);
}

// The exchange on a worker's kept connection: it asks to keep the connection, takes the one kept
// for this server when there is one (sending the request once more, on a fresh connection, when
// the server closed it meanwhile), and keeps it for the next job only when the reply allows it
// and the job succeeded.
int32_t KeptExchange(W3Job& job, HttpTarget& target, KeptConnection& kept) {
  target.keepAlive = true;
  char request[kRequestSize];
  int length = BuildRequest(job, target, request);
  if (length < 0) return RefuseLongRequest(job);
  KeptSocketTransport transport(kept.socket());
  ResponseHeader header;
  int32_t result = 0;
  bool answered = false;
  if (kept.Reuse(target.host, target.port, target.seconds)) {
    answered = Ask(job, transport, request, length, header, &result);
    if (!answered && !ClosedWhileKept(header, result, kept.socket())) {
      kept.Drop();
      return result;
    }
    if (!answered) job.resultText[0] = '\0';
  }
  if (!answered) {
    result = Connect(job, target, transport);
    if (result == 0) answered = Ask(job, transport, request, length, header, &result);
    if (!answered) {
      kept.Drop();
      return result;
    }
  }
  bool endsAtLength = false;
  result = StoreResponse(job, target.outputPath, header, transport, &endsAtLength);
  bool keep = result == 1 && endsAtLength && header.keepAliveOffered && !header.closeAsked &&
              !HoldsUnreadBytes(kept.socket());
  if (keep) {
    kept.Keep(target.host, target.port, target.seconds);
  } else {
    kept.Drop();
  }
  return result;
}

}  // namespace

int32_t HttpFetch(W3Job& job) {
  job.resultText[0] = '\0';
  HttpTarget target;
  int32_t result = PrepareTarget(job, target);
  if (result != 0) return result;
  if (job.keptConnection != nullptr && MayKeepConnection(job)) return KeptExchange(job, target, *job.keptConnection);
  YSocket socket;
  if (job.schemeHttps != 0) {
    TlsTransport tls(socket, job, target);
    return Exchange(job, target, tls);
  }
  SocketTransport plain(socket);
  return Exchange(job, target, plain);
}
