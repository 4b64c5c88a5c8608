// The POSIX code page against its own character readers and file-name conversion.
#include "platform/win.h"
#include "platform/posix/cp932_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char16_t kDefaultUnicode = 0x30FB;  // what code page 932 makes of invalid bytes

TEST(Cp932ToUtf8, ConvertsAnsiFileNames) {
  // Three two-byte characters and ".txt" make 10 bytes; each of the three becomes 3 bytes of
  // UTF-8.
  EXPECT_EQ(posix::Cp932ToUtf8("\x93\xFA\x96\x7B\x8C\xEA.txt", 10), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt");
  // Half-width katakana are single bytes here but take 3 bytes each in UTF-8, and the backslash
  // passes through unchanged.
  EXPECT_EQ(posix::Cp932ToUtf8("\xB6\xC5\\", 3), "\xEF\xBD\xB6\xEF\xBE\x85\\");
  EXPECT_EQ(posix::Cp932ToUtf8("\x95\x5C", 2), "\xE8\xA1\xA8");  // the trail byte 0x5C is no separator
  // A lead byte with nothing after it becomes U+30FB, which is E3 83 BB in UTF-8.
  EXPECT_EQ(posix::Cp932ToUtf8("a\x82", 2), "a\xE3\x83\xBB");
  EXPECT_EQ(posix::Cp932ToUtf8("", 0), "");
}

// The buffer conversions against the character readers they must agree with, on random bytes
// and units weighted toward lead bytes, broken pairs, surrogates and the default's corner cases,
// up to lengths that take the block reads.
std::u16string DecodeByCharacters(const std::string& bytes) {
  std::u16string text;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    // Passing the number of bytes left lets the reader notice a lead byte cut off by the end. The
    // reported length is what moves the loop on, so it must be at least 1.
    posix::cp932::Decoded decoded = posix::cp932::DecodeCharacter(p + i, bytes.size() - i);
    text += decoded.unit;
    i += static_cast<size_t>(decoded.length);
  }
  return text;
}

// Model of the expected encoding, one unit at a time, with '?' for whatever can't be encoded. It
// only ever sets *usedDefault to true, so the caller must start it at false.
std::string EncodeByUnits(const std::u16string& text, bool roundTripOnly, bool* usedDefault) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    uint16_t code = 0;
    // The mask matches D800 to DFFF, so surrogates skip the lookup and fall through to the
    // default.
    if ((unit & 0xF800) != 0xD800 && posix::cp932::EncodeUnit(unit, roundTripOnly, &code)) {
      // Codes below 0x100 are one byte; larger ones go high byte first, so 0x93FA is written as 93
      // FA.
      if (code >= 0x100) bytes += static_cast<char>(code >> 8);
      bytes += static_cast<char>(code);
      continue;
    }
    // A valid pair is one character and yields one '?': D83D DE00 is consumed whole, while a lone
    // surrogate gets a '?' of its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    bytes += '?';
    *usedDefault = true;
  }
  return bytes;
}

TEST(CodePage, BufferConversionsAgreeWithTheCharacterReaders) {
  // A fixed seed repeats the same inputs on each run with the same C library, so a failing round
  // can be reproduced.
  std::srand(932);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(static_cast<size_t>(std::rand() % 700 + 1), '\0');
    for (char& b : bytes) {
      int kind = std::rand() % 4;
      // A quarter of the bytes are ASCII, a quarter lie in 0x81 to 0x9F, and the rest can be any
      // value.
      b = static_cast<char>(kind == 0 ? std::rand() % 0x80 : kind == 1 ? 0x81 + std::rand() % 0x1F : std::rand() % 256);
    }
    // A character takes at least one byte and gives one unit, so the result never has more units
    // than the input has bytes.
    std::vector<WCHAR> wide(bytes.size() + 1);
    int units = win::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                         static_cast<int>(wide.size()));
    // A failed call counts as an empty result and shows up as a mismatch, as the input has at
    // least one byte.
    ASSERT_EQ(std::u16string(wide.data(), static_cast<size_t>(units > 0 ? units : 0)), DecodeByCharacters(bytes));
    // With no buffer the call only measures, and the count must equal that of the real conversion.
    EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0), units);

    std::u16string text(static_cast<size_t>(std::rand() % 700 + 1), u'\0');
    for (char16_t& unit : text) {
      int kind = std::rand() % 5;
      unit = static_cast<char16_t>(kind == 0 ? std::rand() % 0x100 : kind == 1 ? 0xD800 + std::rand() % 0x800
                                   : kind == 2 ? 0xFF00 + std::rand() % 0x100 : std::rand() % 0x10000);
    }
    // The flag forbids approximate matches, which the model mirrors through roundTripOnly.
    for (DWORD flags : {DWORD{0}, DWORD{WC_NO_BEST_FIT_CHARS}}) {
      bool expectedUsed = false;
      std::string expected = EncodeByUnits(text, flags != 0, &expectedUsed);
      // A unit encodes to at most two bytes, so this always has room.
      std::vector<char> ansi(2 * text.size());
      BOOL used = FALSE;
      int length = win::WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), ansi.data(),
                                            static_cast<int>(ansi.size()), nullptr, &used);
      ASSERT_EQ(std::string(ansi.data(), static_cast<size_t>(length > 0 ? length : 0)), expected);
      EXPECT_EQ(used != FALSE, expectedUsed);
    }
  }
}

}  // namespace

namespace {

// Long texts are read 256 bytes at a time, and written two bytes a unit while the buffer has
// room to spare: pairs and broken pairs at those bounds, the text's end and buffers that end just
// before, at or just after the result.
std::string LongText(size_t length, size_t at, const std::string& piece, const std::string& filler) {
  std::string text;
  while (text.size() < length) text += filler;
  // The filler may be several bytes long, so the last copy can be cut in the middle of a
  // character.
  text.resize(length);
  // The piece overwrites filler and is clipped at the end, so the length stays as asked: with at =
  // 255, two bytes replace bytes 255 and 256. An at beyond the length leaves plain filler.
  if (at < length) text.replace(at, std::min(piece.size(), length - at), piece.substr(0, length - at));
  return text;
}

// Bytes that end where an unreadable page begins, so that reading one byte past them faults.
class GuardedBytes {
public:
  explicit GuardedBytes(const std::string& bytes) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and adds one guard page. With 4096-byte pages, 300 bytes map 8192,
    // and the data starts at 8192 - 4096 - 300 = 3796, ending exactly at the guard.
    size_ = (bytes.size() + page - 1) / page * page + page;
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure base_ and data_ stay null: the destructor then unmaps nothing, and the test
    // checks data() before using it.
    if (map == MAP_FAILED) return;
    base_ = static_cast<char*>(map);
    mprotect(base_ + size_ - page, page, PROT_NONE);
    data_ = base_ + size_ - page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  // A copy would unmap the same pages a second time.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const char* data() const { return data_; }

private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

// True when the elements from index from onward still hold the mark, and also when there are none.
// from must not exceed the buffer's size.
template <typename Unit>
bool UntouchedFrom(const std::vector<Unit>& buffer, size_t from, Unit mark) {
  return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(), [&](Unit u) { return u == mark; });
}

// The piece is laid over repeated filler at byte at. An at of ~size_t{0} places nothing and asks
// the test to end the text with a lead byte instead.
struct LongDecodeCase {
  const char* name;
  size_t at;
  std::string piece;
  std::string filler;
};

TEST(CodePage, LongTextsDecodeAsTheCharacterReadersAtEveryBound) {
  // The literal is split before "abc" because a hex escape takes in every hex digit after it, so
  // \xC8 would otherwise swallow those letters.
  const std::string kana = "\x93\xFA\x96\x7B" "\xB6\xC5" "\x82\xA9\x82\xC8" "abc";
  // Offsets put the piece on a bound: 63 leaves the lead as the last of the first 64 bytes and its
  // trail as the next one. Runs of leads pair up from the left, so 61 + 3 = 64 leaves one lead
  // open at the bound, while 252 + 4 = 256 leaves none.
  const LongDecodeCase cases[] = {
      {"pair across the first block's end", 63, "\x93\xFA", "a"},
      {"pair across the first chunk's end", 255, "\x93\xFA", "a"},
      {"odd run of leads up to a block's end", 61, "\x81\x81\x81", "a"},
      {"even run of leads up to a chunk's end", 252, "\x81\x81\x81\x81", "a"},
      {"lead before a line feed at a chunk's end", 255, "\x82\n", "a"},
      {"lead before a byte 0 at a block's end", 127, std::string("\x82\0", 2), "a"},
      {"pair with an ASCII trail into an ASCII chunk", 255, "\x81\x40", "a"},
      {"lead of a row without characters at a chunk's end", 255, "\x85\x40", "a"},
      {"trail byte that is no character at a chunk's end", 255, "\x81\xFD", "a"},
      {"half-width katakana across a chunk", 250, "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8", "\x82\xA0"},
      {"mixed text throughout", 0, "", kana},
      {"leads throughout", 0, "", "\x81"},
      {"lead at the text's end", ~size_t{0}, "", "a"},
  };
  for (const LongDecodeCase& c : cases) {
    // 512 is exactly two chunks of 256 bytes, 513 goes one byte over, and 300 and 700 end partway
    // through a chunk.
    for (size_t length : {size_t{300}, size_t{512}, size_t{513}, size_t{700}}) {
      std::string text = LongText(length, c.at, c.piece, c.filler);
      if (c.at == ~size_t{0}) text.back() = '\x93';
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
      std::u16string expected = DecodeByCharacters(text);
      GuardedBytes guarded(text);
      ASSERT_NE(guarded.data(), nullptr);
      // One unit to spare, an exact fit, one unit short, and a fixed 256 that is ample for some
      // texts and too small for others.
      for (size_t capacity : {expected.size() + 1, expected.size(), expected.size() - 1, size_t{256}}) {
        // Eight marked units past the stated capacity reveal a write beyond it.
        std::vector<WCHAR> wide(capacity + 8, u'#');
        // Cleared so that the error checked below can only come from this call.
        win::SetLastError(0);
        int units = win::MultiByteToWideChar(CP_ACP, 0, guarded.data(), static_cast<int>(text.size()), wide.data(),
                                             static_cast<int>(capacity));
        if (capacity < expected.size()) {
          EXPECT_EQ(units, 0) << capacity;
          EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
          EXPECT_EQ(std::u16string(wide.data(), capacity), expected.substr(0, capacity));  // as far as it went
          EXPECT_TRUE(UntouchedFrom(wide, capacity, u'#')) << capacity;
          continue;
        }
        ASSERT_EQ(units, static_cast<int>(expected.size())) << capacity;
        EXPECT_EQ(std::u16string(wide.data(), expected.size()), expected);
        EXPECT_TRUE(UntouchedFrom(wide, expected.size(), u'#')) << capacity;
      }
    }
  }
}

// A null defaultChar leaves the choice to the code page, which the model takes to be '?'.
struct LongEncodeCase {
  const char* name;
  std::u16string tail;  // the text's last units, after a long mixed text
  const char* defaultChar;
};

TEST(CodePage, LongTextsEncodeAsTheUnitReadersAndWriteNothingPastTheResult) {
  const std::u16string body = u"日本ｶﾅかなabc\u00E9\u3000x";
  const LongEncodeCase cases[] = {
      {"ends with a single byte", u"a", nullptr},
      {"ends with a pair", u"日", nullptr},
      {"ends with half-width katakana", u"ｶ", nullptr},
      {"ends with a character the code page lacks", u"\u00E9", nullptr},
      {"ends with a two-byte default", u"\u00E9", "\x81\x45"},
      {"ends with a surrogate pair", u"a\U0001F600", nullptr},
      {"ends with a high surrogate alone", std::u16string(1, u'\xD83D'), nullptr},
      {"ends with the unit 0", std::u16string(1, u'\0'), nullptr},
  };
  for (const LongEncodeCase& c : cases) {
    for (size_t length : {size_t{2}, size_t{3}, size_t{40}, size_t{301}}) {
      std::u16string text;
      while (text.size() + c.tail.size() < length) text += body;
      // Trims the body so that the tail ends the text at the wanted length. A tail longer than
      // that stands alone: three units for length 2.
      text.resize(length > c.tail.size() ? length - c.tail.size() : 0);
      text += c.tail;
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(text.size()) + " units");
      bool expectedUsed = false;
      std::string expected = EncodeByUnits(text, false, &expectedUsed);
      if (c.defaultChar != nullptr) {
        std::string withDefault;
        // Replacing every '?' is enough because the text contains none of its own and 0x3F is
        // never a trail byte in this code page.
        for (char b : expected) withDefault += b == '?' ? std::string(c.defaultChar) : std::string(1, b);
        expected = withDefault;
      }
      // What fits when the last character does not: the text without it.
      size_t n = text.size();
      bool endsInPair = n >= 2 && text[n - 1] >= 0xDC00 && text[n - 1] <= 0xDFFF && text[n - 2] >= 0xD800 &&
                        text[n - 2] <= 0xDBFF;
      // A closing surrogate pair is one character made of two units, so both must go to get the
      // text without its last character.
      size_t lastLength = endsInPair ? 2 : 1;
      bool ignored = false;
      std::string beforeLast = EncodeByUnits(text.substr(0, text.size() - lastLength), false, &ignored);
      if (c.defaultChar != nullptr) {
        std::string withDefault;
        for (char b : beforeLast) withDefault += b == '?' ? std::string(c.defaultChar) : std::string(1, b);
        beforeLast = withDefault;
      }
      std::vector<size_t> capacities = {2 * text.size() + 1};
      // Runs from three bytes too many down to four too few. The second condition stops at 1, as a
      // capacity of 0 would only ask for the length: a 3-byte result tries 6 down to 1.
      for (size_t k = 0; k < 8 && k < expected.size() + 3; ++k) capacities.push_back(expected.size() + 3 - k);
      for (size_t capacity : capacities) {
        std::vector<char> ansi(capacity + 8, '#');
        BOOL used = FALSE;
        win::SetLastError(0);
        int bytes = win::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(),
                                             static_cast<int>(capacity), c.defaultChar, &used);
        if (capacity < expected.size()) {
          EXPECT_EQ(bytes, 0) << capacity;
          EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
          if (capacity + 1 >= expected.size()) {  // all but the last character fit
            EXPECT_EQ(std::string(ansi.data(), beforeLast.size()), beforeLast);
            // When the last character needs two bytes and only one is left, that byte must keep
            // its mark: no half character may be written.
            EXPECT_TRUE(UntouchedFrom(ansi, beforeLast.size(), '#')) << capacity;
          }
          EXPECT_TRUE(UntouchedFrom(ansi, capacity, '#')) << capacity;
          continue;
        }
        ASSERT_EQ(bytes, static_cast<int>(expected.size())) << capacity;
        EXPECT_EQ(std::string(ansi.data(), expected.size()), expected);
        EXPECT_TRUE(UntouchedFrom(ansi, expected.size(), '#')) << capacity;
        EXPECT_EQ(used != FALSE, expectedUsed);
      }
    }
  }
}

}  // namespace
