// Helpers for the image tests: TempDir (tests/support), whole-file reads and writes,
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
#include "tests/support/temp_dir.h"

namespace varnel::test {

// A device map page (type 7: writable; bit 0 clear: read-only).
inline MapPage Page(uint32_t address, uint32_t size, uint8_t type = 7, bool selected = true) {
  MapPage p;
  p.Address = address;
  p.Size = size;
  p.Type = type;
  p.Selected = selected;
  return p;
}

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
