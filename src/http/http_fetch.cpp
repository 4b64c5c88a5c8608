#include "http/http_fetch.h"

#include "http/bounded_text.h"
#include "http/http_request.h"
#include "http/http_transport.h"
#include "http/response_header.h"
#include "http/response_store.h"
#include "tarvel/ysocket.h"

namespace {

// The https:// connection. Its YSsl is built here over the job's socket (transport = the
// socket, certSubject = the job's clientCertSubject), given the tunnel before it connects
// (SetProxyAuth with target.proxyAuth, SetProxy at target.proxyHost, proxyPort, proxySeconds),
// and its Connect(host, port, seconds) and Handshake make up this transport's Connect. No TLS
// layer is built yet, so every TLS connection fails as a refused one does.
class TlsTransport final : public HttpTransport {
public:
  int Connect(const char*, int, int) override { return -1; }
  int Send(const char*, int) override { return -1; }
  int ReadString(char*, int) override { return -1; }
  char* Read(int* outLength, int* outError) override {
    *outLength = 0;
    *outError = -1;
    return nullptr;
  }
  void Release(char*) override {}
  void Disconnect() override {}
};

int32_t Negated(int result) { return result > 0 ? -result : result; }

int32_t Connect(W3Job& job, const HttpTarget& target, HttpTransport& transport) {
  // A proxy of http:// is connected itself; a tunnel is the TLS transport's own business.
  bool viaProxy = target.proxyHost != nullptr && job.schemeHttps == 0;
  int result = viaProxy ? transport.Connect(target.proxyHost, target.proxyPort, target.proxySeconds)
                        : transport.Connect(target.host, target.port, target.seconds);
  if (result == 0) return 0;
  BoundedText(job.resultText, sizeof job.resultText).Append("cannot connect");
  return Negated(result);
}

int32_t Exchange(W3Job& job, const HttpTarget& target, HttpTransport& transport) {
  char request[kRequestSize];
  int length = BuildRequest(job, target, request);
  if (length < 0) {
    BoundedText(job.resultText, sizeof job.resultText).Append("request too long");
    return -101;
  }
  int32_t result = Connect(job, target, transport);
  if (result != 0) return result;
  // A failed send shows as a failed read of the header.
  transport.Send(request, length);
  ResponseHeader header;
  if (!ReadResponseHeader(transport, job, header, &result)) return result;
  return StoreResponse(job, target.outputPath, header, transport);
}

}  // namespace

int32_t HttpFetch(W3Job& job) {
  YSocket socket;
  job.resultText[0] = '\0';
  HttpTarget target;
  int32_t result = PrepareTarget(job, target);
  if (result != 0) return result;
  if (job.schemeHttps != 0) {
    TlsTransport tls;
    return Exchange(job, target, tls);
  }
  SocketTransport plain(socket);
  return Exchange(job, target, plain);
}
