/*
 * Carries application data over an established TLS session: Send cuts it into encrypted records,
 * ReadRecord turns received bytes back into plaintext, and Read and ReadString build on
 * ReadRecord. Undecrypted bytes wait at the front of ioBuffer, counted by ioPending, while
 * plaintext not yet handed out waits in lineBuffer from linePos on. Read empties lineBuffer before
 * asking for a new record, so block and line reads can be mixed without losing or reordering data.
 * SendCloseNotify ends the session and gives up the context, so no record can be sent or read
 * after it.
 */
#include "tls/yssl.h"

#include "tls/sspi_support.h"
#include "net/next_line.h"
#include "tarvel/ysocket.h"

#include <cstring>
#include <memory>
#include <new>

using namespace sspi;

namespace {

// Spare room added at each growth, so that a run of small reads does not reallocate every time.
constexpr int32_t growthSlack = 1024;
// Consumed text is removed only beyond this many bytes, which saves moving the rest of the buffer
// for each line.
constexpr int32_t consumedLineLimit = 4096;

// As the socket's line reads report them: a time-out (-2) or the socket's error (a reset, 10054)
// as they are, every other end of the data as -3.
int LineReadFailure(int readError) {
  // WSABASEERR is 10000, so 10000 to 11999 count as socket codes. A reset, 10054, passes through,
  // while an out-of-memory -4 or a provider status becomes -3.
  bool socketError = readError >= WSABASEERR && readError < WSABASEERR + 2000;
  return readError == -2 || socketError ? readError : -3;
}

}  // namespace

// The first call performs the handshake if none has been done. A length of zero still sends one
// empty record, because the loop tests at its end. If a later record fails, those before it have
// already been sent.
SECURITY_STATUS YSsl::Send(const char* data, int32_t length) {
  // Cleared on entry, so that SendFailure speaks of this call only.
  sendFailure = 0;
  if (handshakeDone == 0) {
    SECURITY_STATUS status = Handshake();
    if (status != SEC_E_OK) return status;
  }
  if (ioBuffer == nullptr || !SecurityLoaded()) return internalError;
  int32_t maximum = static_cast<int32_t>(streamSizes.cbMaximumMessage);
  if (maximum <= 0) return internalError;
  // Records are built apart from ioBuffer, whose received bytes may still wait to be decrypted.
  int64_t recordRoom = int64_t{streamSizes.cbHeader} + maximum + streamSizes.cbTrailer;
  // This bound also keeps the record total within an int when it is passed to WriteString.
  if (recordRoom > 0x10000000) return internalError;
  // Allocated at the first send and kept for the records that follow.
  if (sendRecord == nullptr) {
    sendRecord.reset(new (std::nothrow) char[static_cast<size_t>(recordRoom)]);
    if (sendRecord == nullptr) {
      // Memory ran out as when the socket's own queue cannot grow: the caller learns it as such.
      sendFailure = YSocket::OutOfSpace;
      return internalError;
    }
  }
  // A block beyond one record's room goes out as several records rather than overrunning the buffer.
  do {
    // With a maximum of 16384, a block of 40000 bytes goes out as 16384, 16384 and 7232.
    int32_t piece = length < maximum ? length : maximum;
    char* header = sendRecord.get();
    char* body = header + streamSizes.cbHeader;
    if (piece > 0) std::memcpy(body, data, static_cast<size_t>(piece));
    // Header, body and trailer lie next to each other in sendRecord and are encrypted in place, so
    // one write starting at the header sends the whole record.
    SecBuffer buffers[4] = {{streamSizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                            {static_cast<ULONG>(piece), SECBUFFER_DATA, body},
                            {streamSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + piece},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    Say(ToBoth, "SSL started EncryptMessage %d bytes", piece);
    SECURITY_STATUS status = secTable.EncryptMessage(&ctxHandle, 0, &desc, 0);
    if (status < 0) {
      Say(ToLast, "EncryptMessage Error 0x%x", status);
      return status;
    }
    // The provider sets the sizes it really used, and the trailer may come out shorter than the
    // maximum reserved for it.
    int64_t total = int64_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (total > recordRoom) return internalError;
    Say(ToBoth, "SSL ended EncryptMessage %d bytes", static_cast<int>(total));
    int result = transport->WriteString(header, static_cast<int>(total));
    if (result != 0) {
      Say(ToBoth, "Error %d sending data to server (3)", result);
      // Keeps the socket's own code for SendFailure, since the status returned here is only a
      // general one.
      sendFailure = result;
      return internalError;
    }
    data += piece;
    length -= piece;
  } while (length > 0);
  return SEC_E_OK;
}

// Makes room for incoming more bytes behind the pending ones, which are preserved. From an empty
// buffer, 5000 incoming bytes give an ioSize of 6024. On failure the old buffer and its contents
// remain. A growth may move the buffer, so pointers into it must not be kept across this call.
bool YSsl::GrowIoBuffer(int32_t incoming) {
  if (ioBuffer != nullptr && int64_t{ioSize} >= int64_t{ioPending} + incoming + 1) return true;
  int64_t size = int64_t{ioSize} + incoming + growthSlack;
  if (size > 0x40000000) return false;
  char* grown = new (std::nothrow) char[static_cast<size_t>(size) + 1];
  if (grown == nullptr) return false;
  if (ioPending > 0) std::memcpy(grown, ioBuffer, static_cast<size_t>(ioPending));
  delete[] ioBuffer;
  ioBuffer = grown;
  ioSize = static_cast<int32_t>(size);
  return true;
}

// Makes these bytes the whole of what is pending. They may lie inside ioBuffer itself and overlap
// their destination, hence memmove. The buffer must already have room for them.
void YSsl::TakePending(const char* bytes, int32_t count) {
  std::memmove(ioBuffer, bytes, static_cast<size_t>(count));
  ioPending = count;
}

// Returns a new[] block that the caller must delete[], with a terminator not counted in the
// length. What the line reads left over comes first, without touching the socket; otherwise the
// next record is read. Null means failure or the end of the data, told apart by outError.
char* YSsl::Read(int* outLength, int* outError, int) {
  *outLength = 0;
  *outError = 0;
  int32_t left = lineBuffer.GetLength() - linePos;
  if (left > 0) {
    char* block = new (std::nothrow) char[static_cast<size_t>(left) + 1];
    if (block == nullptr) {
      *outError = -4;
      return nullptr;
    }
    std::memcpy(block, lineBuffer.GetBuffer() + linePos, static_cast<size_t>(left));
    block[left] = '\0';
    *outLength = left;
    lineBuffer.Clear();
    linePos = 0;
    return block;
  }
  return ReadRecord(outLength, outError);
}

// A TCP close is never the orderly end of TLS data: only close notify is. A close inside a
// record is an error; one between records may be a cut made by anyone on the path.
int YSsl::StreamEnd(int socketError) {
  // A clean close arrives as 0 or -3 and is judged below by what is still pending.
  if (socketError != 0 && socketError != -3) {
    Say(ToLast, "Error %d reading data from server", socketError);
    // The socket's own code (a time-out, a reset) says more than any provider status.
    return socketError;
  }
  // Pending bytes mean that the close cut a record in two.
  if (ioPending != 0) {
    Say(ToLast, "Server unexpectedly disconnected");
    return internalError;
  }
  Say(ToLast, "Server closed the connection without close notify");
  return kTlsTruncated;
}

// Returns the plaintext of the next record that has any, as a new[] block the caller owns, or null
// with outError set. Each round reads from the socket if needed, decrypts one record and keeps the
// bytes behind it for the next round or call.
char* YSsl::ReadRecord(int* outLength, int* outError) {
  *outLength = 0;
  *outError = 0;
  if (ioBuffer == nullptr || !SecurityLoaded()) {
    *outError = internalError;
    return nullptr;
  }
  SECURITY_STATUS status = SEC_E_OK;
  while (true) {
    // The socket is read only when nothing waits or the waiting record is incomplete. If 1500
    // bytes of a 4000-byte record have come, the loop reads and appends until the rest is there;
    // if a whole record is waiting, reading first could block for no reason.
    if (ioPending == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      int length = 0;
      int error = 0;
      char* block = transport->Read(&length, &error, 0);
      if (error != 0 || length <= 0 || block == nullptr) {
        transport->Free(block);
        *outError = StreamEnd(error);
        return nullptr;
      }
      Say(ToBoth, "SSL %d bytes of read data received", length);
      if (!GrowIoBuffer(length)) {
        transport->Free(block);
        Say(ToBoth, "Out of memory in handshake");
        *outError = -1;
        return nullptr;
      }
      std::memcpy(ioBuffer + ioPending, block, static_cast<size_t>(length));
      transport->Free(block);
      ioPending += length;
    }

    // Built anew each round, because growth may have moved ioBuffer and DecryptMessage overwrites
    // the descriptors. The three empty ones give it places to report the plaintext and any surplus
    // bytes.
    SecBuffer buffers[4] = {{static_cast<ULONG>(ioPending), SECBUFFER_DATA, ioBuffer},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    status = secTable.DecryptMessage(&ctxHandle, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    // The server's close notify, the orderly end of the data, is passed on as a code of its own.
    if (status == SEC_I_CONTEXT_EXPIRED) {
      *outError = SEC_I_CONTEXT_EXPIRED;
      return nullptr;
    }
    SecBuffer* data = FindBuffer(buffers, SECBUFFER_DATA);
    SecBuffer* extra = FindBuffer(buffers, SECBUFFER_EXTRA);
    // The provider decrypts in place: what it hands back must lie within the bytes it was given.
    bool dataInside = data == nullptr || data->cbBuffer == 0 ||
                      (static_cast<char*>(data->pvBuffer) >= ioBuffer &&
                       data->cbBuffer <= static_cast<ULONG>(ioPending) &&
                       static_cast<char*>(data->pvBuffer) + data->cbBuffer <= ioBuffer + ioPending);
    bool extraInside = extra == nullptr || extra->cbBuffer <= static_cast<ULONG>(ioPending);
    if ((status == SEC_E_OK || status == SEC_I_RENEGOTIATE) && (!dataInside || !extraInside)) {
      status = internalError;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      Say(ToLast, "DecryptMessage Error 0x%x", status);
      *outError = status;
      return nullptr;
    }

    // The plaintext lies inside ioBuffer, so it is copied out before TakePending moves the
    // remaining bytes over it.
    std::unique_ptr<char[]> plain;
    int32_t plainCount = data != nullptr ? static_cast<int32_t>(data->cbBuffer) : 0;
    if (plainCount > 0) {
      plain.reset(new (std::nothrow) char[static_cast<size_t>(plainCount) + 1]);
      if (!plain) {
        *outError = -4;
        return nullptr;
      }
      std::memcpy(plain.get(), data->pvBuffer, static_cast<size_t>(plainCount));
      plain[plainCount] = '\0';
    }
    int32_t before = ioPending;
    if (extra != nullptr && extra->cbBuffer > 0) {
      int32_t extraCount = static_cast<int32_t>(extra->cbBuffer);
      // The surplus is the tail of what was given: with 5000 bytes pending and 900 extra, it
      // starts at offset 4100.
      TakePending(ioBuffer + ioPending - extraCount, extraCount);
    } else {
      ioPending = 0;
    }

    // The provider also reports TLS 1.3 messages that follow the handshake, such as session
    // tickets, with this status, so it is not limited to real renegotiations.
    if (status == SEC_I_RENEGOTIATE) {
      SecBuffer more;
      SECURITY_STATUS handshake = HandshakeLoop(0, &more);
      // Takes ownership before the result is looked at, so HandshakeLoop must leave pvBuffer null
      // or pointing to a new[] block even when it fails.
      std::unique_ptr<char[]> moreBytes(static_cast<char*>(more.pvBuffer));
      if (handshake != SEC_E_OK) {
        *outLength = 0;
        *outError = -9;
        return nullptr;
      }
      // A renegotiation may bring another certificate: it is judged before anything more is taken.
      SECURITY_STATUS verdict = JudgeServer();
      if (verdict != SEC_E_OK) {
        *outError = verdict;
        return nullptr;
      }
      if (HasBytes(more)) {
        if (!GrowIoBuffer(static_cast<int32_t>(more.cbBuffer))) {
          Say(ToBoth, "Out of memory in handshake");
          *outError = -1;
          return nullptr;
        }
        // The bytes the handshake left over replace whatever was pending and become the start of
        // the next record.
        TakePending(moreBytes.get(), static_cast<int32_t>(more.cbBuffer));
      }
      status = SEC_E_OK;
    } else if (plainCount == 0 && ioPending == before) {
      // A record that consumed nothing and gave nothing would be decrypted again for ever.
      Say(ToLast, "DecryptMessage Error 0x%x", internalError);
      *outError = internalError;
      return nullptr;
    }
    // A record without plaintext sends the loop round again, so a returned block always holds at
    // least one byte.
    if (plain) {
      *outLength = plainCount;
      return plain.release();
    }
  }
}

// Gives the next line, cut to size - 1 characters, and returns 0. Failures are -1 when not
// connected, -4 when memory runs out, kLineTooLong, or what LineReadFailure makes of the read
// error.
int YSsl::ReadString(char* line, int size) {
  if (size > 0) line[0] = '\0';
  if (connected == 0) return -1;
  // What does not fit is dropped, not kept for the next call: a size of 10 keeps nine characters
  // of the line.
  auto copyLine = [line, size](const char* text) {
    if (size <= 0) return;
    size_t length = std::strlen(text);
    size_t room = static_cast<size_t>(size) - 1;
    if (length > room) length = room;
    std::memcpy(line, text, length);
    line[length] = '\0';
  };
  // One record often holds several lines, so buffered ones are served before the socket is asked.
  if (lineBuffer.GetLength() > linePos) {
    if (const char* text = NextLine(lineBuffer, &linePos)) {
      copyLine(text);
      return 0;
    }
  }
  if (linePos > consumedLineLimit) {
    lineBuffer.Compact(linePos);
    linePos = 0;
  }
  std::unique_ptr<char[]> partial;
  // The start of an unfinished line is set aside and put back ahead of the next record's bytes:
  // "HEL" kept here and a record beginning with "LO" give "HELLO".
  int32_t partialCount = lineBuffer.GetLength() - linePos;
  if (partialCount > 0) {
    partial.reset(new (std::nothrow) char[static_cast<size_t>(partialCount)]);
    if (!partial) return -4;
    std::memcpy(partial.get(), lineBuffer.GetBuffer() + linePos, static_cast<size_t>(partialCount));
    lineBuffer.Clear();
    linePos = 0;
  }
  while (true) {
    int length = 0;
    int error = 0;
    // Straight from the records: the bytes gathered here are not handed out again as leftovers.
    std::unique_ptr<char[]> block(ReadRecord(&length, &error));
    if (!block) return LineReadFailure(error);
    if (partial) {
      lineBuffer.Add(partial.get(), partialCount);
      partial.reset();
    }
    lineBuffer.Add(block.get(), length);
    if (const char* text = NextLine(lineBuffer, &linePos)) {
      copyLine(text);
      return 0;
    }
    // Tested only after NextLine has found no end, so the cap applies to a line still unfinished,
    // not to one completed by the record just added.
    if (lineBuffer.GetLength() - linePos > kLineCap) {
      lineBuffer.Clear();
      linePos = 0;
      Say(ToLast, "%s", "line from server too long");
      return kLineTooLong;
    }
  }
}

// Works in two steps: the control token tells the provider that the session is ending, and the
// next InitializeSecurityContextA call then produces the alert to send. Once the provider is known
// to be loaded, every way out deletes the context. The result may be a provider status or the
// socket's error code.
SECURITY_STATUS YSsl::SendCloseNotify() {
  if (!SecurityLoaded()) return providerMissing;
  DWORD shutdownCode = SCHANNEL_SHUTDOWN;
  SecBuffer control = {sizeof shutdownCode, SECBUFFER_TOKEN, &shutdownCode};
  SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
  SECURITY_STATUS status = secTable.ApplyControlToken(&ctxHandle, &controlDesc);
  if (status < 0) {
    Say(ToBoth, "SSL ApplyControlToken Error 0x%x", status);
    DeleteContext();
    return status;
  }
  SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  TimeStamp expiry;
  // No target name or input token is given, since only the closing token is wanted. contextRequest
  // asks the provider to allocate it, so it must go back through FreeContextBuffer.
  status = secTable.InitializeSecurityContextA(&credHandle, &ctxHandle, nullptr, contextRequest, 0,
                                               SECURITY_NATIVE_DREP, nullptr, 0, &ctxHandle, &outDesc,
                                               &attributes, &expiry);
  if (status < 0) {
    Say(ToBoth, "SSL InitializeSecurityContext Error 0x%x", status);
    if (token.pvBuffer != nullptr) secTable.FreeContextBuffer(token.pvBuffer);
    DeleteContext();
    return status;
  }
  if (HasBytes(token)) {
    int count = static_cast<int>(token.cbBuffer);
    int result = transport->WriteString(static_cast<const char*>(token.pvBuffer), count);
    // Freed before the write's result is tested, so that success and failure both release it.
    secTable.FreeContextBuffer(token.pvBuffer);
    if (result != 0) {
      Say(ToBoth, "SSL Error %d sending close notify", result);
      DeleteContext();
      return result;
    }
    Notify("SSL Sending Close Notify");
    Say(ToBoth, "SSL %d bytes of handshake data sent", count);
  } else if (token.pvBuffer != nullptr) {
    secTable.FreeContextBuffer(token.pvBuffer);
  }
  DeleteContext();
  return status;
}
