// SHA-256 (FIPS 180-4) of bytes and of files, as lowercase hexadecimal text. The run record names
// the image it flashed by this digest, the same one `sha256sum` prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace varnel {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, std::size_t length);
  // The digest of everything given; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes given so far
};

std::string Sha256Hex(const std::string& bytes);
// The digest of a file's bytes, or nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path);

}  // namespace varnel
