// Buffered output for the file writers: whole lines are formatted into one large buffer and
// written in big pieces; every write and the final close are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace varnel {

class TextSink {
 public:
  // Creates (or replaces) the file; Ok() is false when it cannot be created.
  explicit TextSink(const char* fileName);
  ~TextSink();
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  bool Ok() const { return file_ != nullptr && !failed_; }

  void Put(char c) {
    Reserve(1);
    *p_++ = c;
  }
  void Put(const char* text, size_t n);
  // Two upper-case hexadecimal digits.
  void Hex2(uint32_t byte) {
    Reserve(2);
    *p_++ = kUpper[(byte >> 4) & 0xF];
    *p_++ = kUpper[byte & 0xF];
  }
  // `digits` upper-case hexadecimal digits of `value`, most significant first.
  void Hex(uint32_t value, int digits) {
    Reserve(8);
    for (int i = digits - 1; i >= 0; --i) *p_++ = kUpper[(value >> (4 * i)) & 0xF];
  }
  void LineEnd() { Put("\r\n", 2); }
  // Raw bytes, passed straight to the file when they are many.
  void Bytes(const uint8_t* data, size_t n);

  // Writes what is buffered and closes the file; true when every byte reached the file.
  bool Close();

  static constexpr char kUpper[] = "0123456789ABCDEF";

 private:
  void Reserve(size_t n) {
    if (static_cast<size_t>(limit_ - p_) < n) Flush();
  }
  void Flush();

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  char* p_ = nullptr;
  char* limit_ = nullptr;
  bool failed_ = false;
};

}  // namespace varnel
