// Character source for the HEX and S-record readers: text in memory, or a file read in large
// chunks. It behaves as a text-mode stream would for the readers: a 0x1A byte ends the text.
// Fields are unsigned hexadecimal numbers of a fixed maximum width read after white space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace varnel {

// Digit values of the 256 characters; 0x80 marks a character that is no hexadecimal digit.
constexpr std::array<uint8_t, 256> MakeHexDigitTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 0x80;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<uint8_t>(10 + i);
    t['a' + i] = static_cast<uint8_t>(10 + i);
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kHexDigit = MakeHexDigitTable();

class TextSource {
 public:
  static constexpr int kEnd = -1;

  enum class Field { Ok, NoDigits, EndOfText };

  TextSource(const char* text, size_t size);  // text in memory, not copied
  explicit TextSource(std::FILE* file);       // read in chunks; the caller closes the file

  // The next character as 0..255, or kEnd at the end of the text.
  int Get() {
    if (p_ < end_ || Refill()) return *p_++;
    return kEnd;
  }
  // Consumes the next character when it is `c`.
  void SkipIf(int c) {
    if ((p_ < end_ || Refill()) && *p_ == c) ++p_;
  }

  // Skips white space, then reads at most `width` (1..8) hexadecimal digits into `value`.
  // NoDigits: a character that is no hexadecimal digit came first (it is left unread).
  // EndOfText: the text ended before the field was complete.
  Field ReadHex(int width, uint32_t& value) {
    if (end_ - p_ >= width) {
      uint32_t v = 0;
      unsigned bad = 0;
      for (int i = 0; i < width; ++i) {
        const uint8_t d = kHexDigit[p_[i]];
        bad |= d;
        v = (v << 4) | (d & 0x0Fu);
      }
      if ((bad & 0x80u) == 0) {
        p_ += width;
        value = v;
        return Field::Ok;
      }
    }
    return ReadHexSlow(width, value);
  }

  // True when reading the file failed (not at its end).
  bool Failed() const { return failed_; }

 private:
  bool Refill();
  Field ReadHexSlow(int width, uint32_t& value);

  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  std::FILE* file_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  bool ended_ = false;  // a 0x1A byte or the end of the file was met
  bool failed_ = false;
};

// The hex fields of one record of a HEX or S-record file. A field cut off by the end of the text
// is a format error (`cutOff`); a field without any digit is damage that the checksum test would
// have reported (`noDigits`). The first failure is kept as the message for the line.
class RecordFields {
 public:
  RecordFields(TextSource& source, const char* noDigits, const char* cutOff)
      : source_(source), noDigits_(noDigits), cutOff_(cutOff) {}

  const char* Error() const { return error_; }

  bool Field(int width, uint32_t& value) {
    switch (source_.ReadHex(width, value)) {
      case TextSource::Field::Ok:
        return true;
      case TextSource::Field::NoDigits:
        return Fail(noDigits_);
      case TextSource::Field::EndOfText:
        break;
    }
    return Fail(cutOff_);
  }

  // `count` bytes, into `data` unless it is null, each added to `sum`.
  bool Bytes(uint32_t count, uint8_t* data, uint32_t& sum) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t byte = 0;
      if (!Field(2, byte)) return false;
      if (data != nullptr) data[i] = static_cast<uint8_t>(byte);
      sum += byte;
    }
    return true;
  }

 protected:
  bool Fail(const char* what) {
    error_ = what;
    return false;
  }

 private:
  TextSource& source_;
  const char* noDigits_;
  const char* cutOff_;
  const char* error_ = nullptr;
};

}  // namespace varnel
