// Helpers for the image tests: a private temporary folder per test, whole-file reads and writes,
// and an image's elements as plain values that compare in one assertion.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/platform.h"
#include "image/image.h"

namespace varnel::test {

class TempDir {
 public:
  TempDir() {
    // The process id and a counter make the name unique; create_directory refuses one that exists.
    static unsigned counter = 0;
    const std::string stem = "varnel-image-" + std::to_string(platform::ProcessId()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = std::filesystem::temp_directory_path() / (stem + std::to_string(counter++));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    ADD_FAILURE() << "cannot make a temporary folder";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Bytes = std::vector<uint8_t>;
using Elements = std::vector<std::pair<uint32_t, Bytes>>;

inline Elements ElementsOf(const CMyImage& image) {
  Elements out;
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    out.emplace_back(v.Address, Bytes(v.Data, v.Data + v.Size));
  }
  return out;
}

// Bytes 0, 1, 2, ... of the given length, starting at `first`.
inline Bytes Ramp(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

}  // namespace varnel::test
