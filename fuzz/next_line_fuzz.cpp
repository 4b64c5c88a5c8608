// Line splitting of a receive queue as the socket's line reader runs it: the stream arrives in
// pieces cut where the input says (and, for short streams, at every single place), consumed
// lines are compacted away now and then, and the lines cut must be the stream's own complete
// lines, whatever the cuts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/next_line.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The complete lines of the stream: ended by LF, a CR just before it dropped.
std::vector<std::string> CompleteLines(const std::string& stream) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = stream.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t cut = end > start && stream[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(stream.substr(start, cut - start));
  }
  return lines;
}

// Feeds the pieces one after another; after each, takes every complete line, and compacts the
// queue once the consumed bytes pass the threshold, as the reader does before it receives.
std::vector<std::string> ReadLines(const std::string& stream, const std::vector<size_t>& cuts, int32_t threshold) {
  YCStr queue;
  int32_t position = 0;
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    size_t to = k < cuts.size() ? cuts[k] : stream.size();
    if (position > threshold) {
      queue.Compact(position);
      position = 0;
    }
    queue.Add(stream.data() + from, static_cast<int32_t>(to - from));
    from = to;
    while (queue.GetLength() > position) {
      int32_t before = position;
      const char* end = queue.GetBuffer() + queue.GetLength();
      const char* line = NextLine(queue, &position);
      if (!line) break;
      // The line lies at the old position, NUL-terminated in place, and may itself hold NULs.
      Require(line == queue.GetBuffer() + before);
      size_t length = 0;
      while (line + length < end && line[length] != '\0') ++length;
      lines.emplace_back(line, length);
      Require(position == 0 || position > before);
    }
    // Emptied by the last line, the queue keeps its old bytes; with content it is terminated.
    Require(queue.GetLength() == 0 || queue.GetBuffer()[queue.GetLength()] == '\0');
  }
  return lines;
}

// The stream's lines of at most limit bytes before the first longer one (its end come or not),
// and whether there is such a line.
std::vector<std::string> LinesWithin(const std::string& stream, int32_t limit, bool* tooLong) {
  std::vector<std::string> lines;
  *tooLong = false;
  size_t start = 0;
  for (size_t end; (end = stream.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t cut = end > start && stream[end - 1] == '\r' ? end - 1 : end;
    if (cut - start > static_cast<size_t>(limit)) {
      *tooLong = true;
      return lines;
    }
    lines.push_back(stream.substr(start, cut - start));
  }
  // An unterminated tail is too long once it cannot end within the limit any more.
  size_t tail = stream.size() - start;
  bool crMayEnd = tail == static_cast<size_t>(limit) + 1 && stream.back() == '\r';
  *tooLong = tail > static_cast<size_t>(limit) && !crMayEnd;
  return lines;
}

// CutLine over the same pieces: the lines until it refuses one, and whether it did.
std::vector<std::string> ReadLinesWithin(const std::string& stream, const std::vector<size_t>& cuts, int32_t limit,
                                         bool* tooLong) {
  YCStr queue;
  int32_t position = 0;
  std::vector<std::string> lines;
  *tooLong = false;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size() && !*tooLong; ++k) {
    size_t to = k < cuts.size() ? cuts[k] : stream.size();
    queue.Add(stream.data() + from, static_cast<int32_t>(to - from));
    from = to;
    while (queue.GetLength() > position) {
      char* line = nullptr;
      LineCut cut = CutLine(queue, &position, limit, &line);
      if (cut == LineCut::kTooLong) *tooLong = true;
      if (cut != LineCut::kLine) break;
      lines.emplace_back(line);
    }
  }
  return lines;
}

// The same line cut short at its first NUL, which is what a caller of the NUL-terminated text sees.
std::vector<std::string> UpToNul(std::vector<std::string> lines) {
  for (std::string& line : lines) line = line.substr(0, line.find('\0'));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  // The first byte: how many cuts the next bytes make; the rest is the stream.
  size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return 0;
  std::string stream(reinterpret_cast<const char*>(data) + 1 + cutCount, size - 1 - cutCount);
  std::vector<std::string> expected = UpToNul(CompleteLines(stream));
  std::vector<size_t> cuts;
  for (size_t k = 0; k < cutCount && !stream.empty(); ++k) cuts.push_back(data[1 + k] * stream.size() / 256);
  std::sort(cuts.begin(), cuts.end());
  Require(UpToNul(ReadLines(stream, cuts, data[0] / 8)) == expected);
  // A limit from the input: whatever the pieces, the same lines, and a refusal exactly when due.
  int32_t limit = data[0] / 8;
  bool due = false;
  std::vector<std::string> within = UpToNul(LinesWithin(stream, limit, &due));
  bool refused = false;
  Require(UpToNul(ReadLinesWithin(stream, cuts, limit, &refused)) == within);
  Require(refused == due);
  if (stream.size() <= 64) {
    for (size_t at = 0; at <= stream.size(); ++at) Require(UpToNul(ReadLines(stream, {at}, 0)) == expected);
  }
  return 0;
}
