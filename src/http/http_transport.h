// What one HTTP exchange needs of its connection. A YSocket serves it for http://; for
// https:// a YSsl over that socket serves it, since YSsl::Send, YSsl::ReadString and
// YSsl::Read take and return what YSocket::WriteString, ReadString and Read do.
#pragma once

#include "tarvel/ysocket.h"

class HttpTransport {
public:
  // 0 once the connection to host:port is ready for the request (for TLS: the tunnel and the
  // handshake done); otherwise the socket's or the TLS layer's code.
  virtual int Connect(const char* host, int port, int seconds) = 0;
  // 0 when all length bytes went out, else the write's code.
  virtual int Send(const char* data, int length) = 0;
  // Whether a failed Send shows in the read that follows, so that no reply is waited for.
  virtual bool ReadLearnsFailedSend() const = 0;
  // 0 with the next line (its CR LF removed, cut to size - 1 bytes), else the read's code.
  virtual int ReadString(char* line, int size) = 0;
  // The next received bytes as a block for Release; null with the reason in *outError at the end.
  virtual char* Read(int* outLength, int* outError) = 0;
  virtual void Release(char* block) = 0;
  // Ends the connection once the body is in.
  virtual void Disconnect() = 0;

protected:
  ~HttpTransport() = default;
};

class SocketTransport : public HttpTransport {
public:
  explicit SocketTransport(YSocket& socket) : socket_(socket) {}

  int Connect(const char* host, int port, int seconds) override { return socket_.Connect(host, port, seconds); }
  int Send(const char* data, int length) override { return socket_.WriteString(data, length); }
  // A failed write ends the socket's connection with its error, which the read then reports.
  bool ReadLearnsFailedSend() const override { return true; }
  int ReadString(char* line, int size) override { return socket_.ReadString(line, size); }
  char* Read(int* outLength, int* outError) override { return socket_.Read(outLength, outError, 0); }
  void Release(char* block) override { socket_.Free(block); }
  void Disconnect() override { socket_.Close(); }

protected:
  YSocket& socket_;
};

// A socket whose connection may outlive the exchange: whoever keeps it decides, once the job's
// result is known, whether it is kept or closed.
class KeptSocketTransport final : public SocketTransport {
public:
  using SocketTransport::SocketTransport;
  void Disconnect() override {}
};
