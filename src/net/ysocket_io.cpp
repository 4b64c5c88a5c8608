#include "tarvel/ysocket.h"

#include "net/library.h"
#include "net/next_line.h"
#include "net/socket_limits.h"
#include "platform/win.h"

#include <cstring>
#include <memory>

namespace {

// Copies a line into the caller's buffer of size bytes, cutting it so that its NUL still fits.
void CopyLine(char* line, int size, const char* text) {
  if (size <= 0) {
    return;
  }
  size_t length = std::strlen(text);
  size_t room = static_cast<size_t>(size) - 1;
  if (length > room) {
    length = room;
  }
  std::memcpy(line, text, length);
  line[length] = '\0';
}

// A new caller-owned block with count bytes and a NUL after them.
char* NewBlock(const char* first, int firstCount, const char* second, int secondCount) {
  char* block = new char[static_cast<size_t>(firstCount) + static_cast<size_t>(secondCount) + 1];
  if (firstCount > 0) {
    std::memcpy(block, first, static_cast<size_t>(firstCount));
  }
  if (secondCount > 0) {
    std::memcpy(block + firstCount, second, static_cast<size_t>(secondCount));
  }
  block[firstCount + secondCount] = '\0';
  return block;
}

// TakeQueuedLine's answer while the queue holds no complete line.
constexpr int noLineYet = 1;

// 0 with the queue's next line copied into line, LineTooLong for a line beyond the limit, or
// noLineYet.
int TakeQueuedLine(YCStr& queue, int32_t* position, char* line, int size) {
  char* text = nullptr;
  switch (CutLine(queue, position, YSocket::MaxLineLength, &text)) {
    case LineCut::kLine:
      CopyLine(line, size, text);
      return 0;
    case LineCut::kTooLong:
      return YSocket::LineTooLong;
    case LineCut::kIncomplete:
      break;
  }
  return noLineYet;
}

// The end of the data after the peer's close: a reset must not read like an orderly end.
int EndOfData(int32_t closeError) { return closeError != 0 ? closeError : -3; }

}  // namespace

// Waits until more than knownCount unconsumed bytes are queued: 0 when they are, -2 on a time-out,
// -3 on a peer close (the close notice's error when it carried one). Waiting for new bytes rather
// than for any unconsumed byte keeps a partial line in the queue from ending the wait at once (and
// the reader from spinning on it).
int YSocket::WaitForData(int32_t knownCount) {
  win::SetTimer(window, timeoutTimerId, static_cast<UINT>(timeoutMs), nullptr);
  int result = 0;
  while (recvQueue.GetLength() - recvPos <= knownCount) {
    if (abortState == abortPeerClosed) {
      result = EndOfData(closeError);
      break;
    }
    if (abortState != abortNone) {
      result = -2;
      break;
    }
    PumpMessage();
  }
  win::KillTimer(window, timeoutTimerId);
  return result;
}

int YSocket::WriteString(const char* data, int length) {
  try {
    return SendString(data, length);
  } catch (...) {
    // The queue that could not grow is lost, and with it the order of the stream.
    sendQueue.Clear();
    sendPos = 0;
    LoseConnection(OutOfSpace);
    return OutOfSpace;
  }
}

int YSocket::SendString(const char* data, int length) {
  if (closed != 0) {
    return -1;
  }
  sendError = 0;
  if (sendPos < sendQueue.GetLength()) {
    // Bytes an earlier write left queued go first: new bytes join the end of the queue.
    sendQueue.Add(data, length);
    SendQueued();
  } else {
    int sent = 0;
    do {
      int count = win::send(sock, data + sent, length - sent, 0);
      if (count == SOCKET_ERROR) {
        break;
      }
      sent += count;
    } while (sent < length);
    if (sent >= length) {
      return 0;
    }
    lastError = win::WSAGetLastError();
    if (lastError != WSAEWOULDBLOCK) {
      return lastError;
    }
    sendQueue.Add(data + sent, length - sent);
  }
  win::SetTimer(window, timeoutTimerId, static_cast<UINT>(timeoutMs), nullptr);
  while (sendQueue.GetLength() != 0 && abortState == abortNone) {
    PumpMessage();
    // Asked again on every wake: a hard error then shows without an FD_WRITE, which Wine does not
    // post once the sending side is shut down.
    SendQueued();
  }
  win::KillTimer(window, timeoutTimerId);
  if (sendQueue.GetLength() != 0) {
    return -2;
  }
  sendPos = 0;
  // A hard error made the queue drop bytes: that is a failed send, not a finished one.
  return sendError;
}

int YSocket::ReadString(char* line, int size) {
  if (size > 0) {
    line[0] = '\0';
  }
  if (closed != 0) {
    return -1;
  }
  int taken = TakeQueuedLine(recvQueue, &recvPos, line, size);
  if (taken != noLineYet) {
    return taken;
  }
  CompactReceived();
  while (true) {
    char chunk[recvChunk + 1];
    int received = win::recv(sock, chunk, recvChunk, 0);
    if (received > 0) {
      if (!Receive(chunk, received)) {
        return OutOfSpace;
      }
    } else {
      lastError = win::WSAGetLastError();
      if (received == SOCKET_ERROR && lastError != WSAEWOULDBLOCK) {
        return lastError;
      }
      int waited = WaitForData(recvQueue.GetLength() - recvPos);
      if (waited != 0) {
        return waited;
      }
    }
    if (recvQueue.GetLength() <= recvPos) {
      return EndOfData(closeError);
    }
    taken = TakeQueuedLine(recvQueue, &recvPos, line, size);
    if (taken != noLineYet) {
      return taken;
    }
  }
}

char* YSocket::TakeReceived(int* outLength) {
  int count = recvQueue.GetLength() - recvPos;
  char* block = NewBlock(recvQueue.GetBuffer() + recvPos, count, nullptr, 0);
  *outLength = count;
  recvQueue.Clear();
  recvPos = 0;
  return block;
}

char* YSocket::Read(int* outLength, int* outError, int peek) {
  try {
    return ReadBlock(outLength, outError, peek);
  } catch (...) {
    // No block could be made; what was received stays queued for another try.
    *outLength = 0;
    *outError = OutOfSpace;
    return nullptr;
  }
}

char* YSocket::ReadBlock(int* outLength, int* outError, int peek) {
  *outError = 0;
  *outLength = 0;
  int buffered = recvQueue.GetLength() - recvPos;
  if (closed != 0 && buffered <= 0) {
    *outError = -1;
    return nullptr;
  }
  if (peek != 0) {
    char chunk[recvChunk + 1];
    int peeked = win::recv(sock, chunk, recvChunk, MSG_PEEK);
    int peekError = peeked == SOCKET_ERROR ? win::WSAGetLastError() : 0;
    if (peeked < 0) {
      peeked = 0;
    }
    if (buffered + peeked == 0) {
      // A reset whose notice has not been dispatched yet shows in the peek itself.
      bool reset = peekError == WSAECONNRESET || peekError == WSAECONNABORTED;
      *outError = reset ? peekError : EndOfData(closeError);
      return nullptr;
    }
    *outLength = buffered + peeked;
    return NewBlock(recvQueue.GetBuffer() + recvPos, buffered, chunk, peeked);
  }

  if (buffered > 0) {
    return TakeReceived(outLength);
  }
  CompactReceived();
  // The queue is empty, so what arrives now is the whole answer: it goes straight into the
  // caller's block instead of through the queue.
  std::unique_ptr<char[]> block(new char[readBlock + 1]);
  int received = win::recv(sock, block.get(), readBlock, 0);
  if (received > 0) {
    block[static_cast<size_t>(received)] = '\0';
    *outLength = received;
    return block.release();
  }
  if (received == SOCKET_ERROR) {
    lastError = win::WSAGetLastError();
    if (lastError != WSAEWOULDBLOCK) {
      *outError = lastError;
      return nullptr;
    }
    int waited = WaitForData(0);
    if (waited != 0) {
      *outError = waited;
      return nullptr;
    }
    return TakeReceived(outLength);
  }
  *outError = EndOfData(closeError);
  return nullptr;
}

void YSocket::Free(char* block) { delete[] block; }
