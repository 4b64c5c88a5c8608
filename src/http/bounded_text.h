// Text built in a fixed buffer of the caller's: what does not fit is cut off, and the cut is
// remembered, so a caller can refuse a text that did not fit or keep its cut form.
#pragma once

#include <cstdint>
#include <cstring>

class BoundedText {
public:
  BoundedText(char* buffer, int size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

  BoundedText& Append(const char* text) { return Append(text, static_cast<int>(std::strlen(text))); }
  BoundedText& Append(const char* text, int count) {
    int room = size_ - 1 - length_;
    if (count > room) {
      count = room;
      cut_ = true;
    }
    std::memcpy(buffer_ + length_, text, static_cast<size_t>(count));
    length_ += count;
    buffer_[length_] = '\0';
    return *this;
  }
  BoundedText& AppendDecimal(int64_t value) {
    char digits[24];
    int at = sizeof digits;
    uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[--at] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (value < 0) digits[--at] = '-';
    return Append(digits + at, static_cast<int>(sizeof digits) - at);
  }

  const char* text() const { return buffer_; }
  int length() const { return length_; }
  bool cut() const { return cut_; }

private:
  char* buffer_;
  int size_;
  int length_ = 0;
  bool cut_ = false;
};
