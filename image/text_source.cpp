// Chunked reading and the slow path of the hexadecimal field reader.
#include "image/text_source.h"

#include <cstring>

namespace varnel {

namespace {

constexpr size_t kChunk = 256u << 10;
constexpr uint8_t kCtrlZ = 0x1A;

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

TextSource::TextSource(const char* text, size_t size) {
  p_ = reinterpret_cast<const uint8_t*>(text);
  end_ = p_ + size;
  if (size != 0) {
    const void* z = std::memchr(p_, kCtrlZ, size);
    if (z != nullptr) end_ = static_cast<const uint8_t*>(z);
  }
  // Marks the text as complete, so Refill returns before it touches buffer_, which is null for
  // text in memory.
  ended_ = true;
}

TextSource::TextSource(std::FILE* file) : file_(file), buffer_(new uint8_t[kChunk]) {
  p_ = end_ = buffer_.get();
}

bool TextSource::Refill() {
  if (ended_ || file_ == nullptr) return false;
  const size_t n = std::fread(buffer_.get(), 1, kChunk, file_);
  // A short read means the end of the file or an error; only ferror tells them apart.
  if (n < kChunk) {
    ended_ = true;
    if (std::ferror(file_)) failed_ = true;
  }
  p_ = buffer_.get();
  end_ = p_ + n;
  const void* z = n != 0 ? std::memchr(p_, kCtrlZ, n) : nullptr;
  if (z != nullptr) {
    end_ = static_cast<const uint8_t*>(z);
    ended_ = true;
  }
  return p_ < end_;
}

// Reached when the chunk holds fewer than `width` characters or a non-digit is among them. With
// width 4, "1F" followed by a line end gives 0x1F and leaves the line end unread.
TextSource::Field TextSource::ReadHexSlow(int width, uint32_t& value) {
  int c = Get();
  while (c != kEnd && IsSpace(c)) c = Get();
  if (c == kEnd) return Field::EndOfText;
  if (kHexDigit[c] & 0x80u) {
    --p_;  // leave it unread; Get() just returned it from the current buffer
    return Field::NoDigits;
  }
  uint32_t v = kHexDigit[c];
  for (int i = 1; i < width; ++i) {
    // Digits may continue in the next chunk. If the text ends here the field is cut off, and
    // `value` stays unchanged.
    if (p_ >= end_ && !Refill()) return Field::EndOfText;
    const uint8_t d = kHexDigit[*p_];
    if (d & 0x80u) break;
    ++p_;
    v = (v << 4) | d;
  }
  value = v;
  return Field::Ok;
}

}  // namespace varnel
