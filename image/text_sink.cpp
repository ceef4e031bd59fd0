// Buffered, checked output for the file writers.
#include "image/text_sink.h"

#include <cstring>

#include "common/platform.h"

namespace varnel {

namespace {
constexpr size_t kBuffer = 1u << 20;
}

// When the file can't be opened, file_ stays null but the buffer is still set up, so later Put
// calls have room and Flush just discards their text.
TextSink::TextSink(const char* fileName) {
  buffer_.reset(new char[kBuffer]);
  file_ = platform::OpenFile(fileName, "wb");
  p_ = buffer_.get();
  limit_ = p_ + kBuffer;
}

TextSink::~TextSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void TextSink::Flush() {
  const size_t n = static_cast<size_t>(p_ - buffer_.get());
  if (n != 0 && file_ != nullptr && !failed_ && std::fwrite(buffer_.get(), 1, n, file_) != n)
    failed_ = true;
  // The buffer is emptied even after a failed write, since Reserve's callers store without a
  // second test of the room.
  p_ = buffer_.get();
}

void TextSink::Put(const char* text, size_t n) {
  if (n > kBuffer) {
    Bytes(reinterpret_cast<const uint8_t*>(text), n);
    return;
  }
  Reserve(n);
  std::memcpy(p_, text, n);
  p_ += n;
}

void TextSink::Bytes(const uint8_t* data, size_t n) {
  if (n == 0) return;
  if (n <= static_cast<size_t>(limit_ - p_)) {
    std::memcpy(p_, data, n);
    p_ += n;
    return;
  }
  // What is buffered goes out first, keeping the bytes in call order.
  Flush();
  if (file_ != nullptr && !failed_ && std::fwrite(data, 1, n, file_) != n) failed_ = true;
}

bool TextSink::Close() {
  if (file_ == nullptr) return false;
  Flush();
  if (std::fclose(file_) != 0) failed_ = true;
  // Cleared so that the destructor doesn't close the file again.
  file_ = nullptr;
  return !failed_;
}

}  // namespace varnel
