// Raw BIN files, and saving an image by the file's extension. A BIN file is the bytes and nothing
// else: it reads as one element at address 0, and writing puts the elements' bytes back to back.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "common/platform.h"
#include "image/image.h"
#include "image/text_sink.h"

namespace varnel {

namespace {

constexpr size_t kChunk = 1u << 20;
constexpr uint64_t kMaxElementSize = 0xFFFFFFFFu;

// Reads the whole file; false when it cannot be read or holds more than an element can. The
// size the file system gives is only a hint: the bytes are read until the end of the file.
bool ReadWholeFile(std::FILE* file, std::vector<uint8_t>& bytes) {
  struct stat info {};
  size_t expected = 0;
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) <= kMaxElementSize) {
    expected = static_cast<size_t>(info.st_size);
  }
  if (expected != 0) {
    bytes.resize(expected);
    const size_t got = std::fread(bytes.data(), 1, expected, file);
    bytes.resize(got);
    if (got < expected) return !std::ferror(file);
  }
  // Anything past the expected size (or a file of unknown size) comes in chunks.
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got != 0) {
      if (bytes.size() + got > kMaxElementSize) return false;
      bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (got < chunk.size()) return !std::ferror(file);
  }
}

// Writes the elements in address order from `low` to `high`, each gap as 0xFF, straight from the
// elements: no flat copy of the whole span is built. Where elements overlap, the later one wins, as
// it does in the image; such an image is rare and goes through one buffer of the span. One
// element's bytes at a time (no flat copy of the span).
bool WriteRunsAndGaps(const CMyImage& image, uint64_t low, uint64_t high, std::FILE* file) {
  std::vector<CMyImage::View> views;
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    if (v.Size != 0) views.push_back(v);
  }
  std::vector<CMyImage::View> sorted = views;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const CMyImage::View& a, const CMyImage::View& b) { return a.Address < b.Address; });
  bool overlap = false;
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (uint64_t{sorted[i - 1].Address} + sorted[i - 1].Size > sorted[i].Address) overlap = true;
  }
  if (overlap) {
    std::vector<uint8_t> bytes(static_cast<size_t>(high - low), 0xFF);
    for (const CMyImage::View& v : views) {
      std::copy(v.Data, v.Data + v.Size,
                bytes.begin() + static_cast<std::ptrdiff_t>(v.Address - low));
    }
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  static const std::vector<uint8_t> kErased(size_t{64} * 1024, 0xFF);
  uint64_t at = low;
  for (const CMyImage::View& v : sorted) {
    for (uint64_t gap = v.Address - at; gap != 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(gap, kErased.size()));
      if (std::fwrite(kErased.data(), 1, n, file) != n) return false;
      gap -= n;
    }
    if (std::fwrite(v.Data, 1, v.Size, file) != v.Size) return false;
    at = uint64_t{v.Address} + v.Size;
  }
  return true;
}

}  // namespace

int CMyImage::ReadBinFile(const char* fileName) {
  std::FILE* file = OpenRegularFile(fileName);  // a pipe or a device could block or never end
  if (file == nullptr) return 0;
  int result = 0;
  try {
    auto element = std::make_unique<Element>();
    element->Address = 0;
    if (ReadWholeFile(file, element->Data)) {
      elements_.insert(elements_.begin(), std::move(element));
      result = 1;
    }
  } catch (const std::bad_alloc&) {
    errorText_ = "FILE : not enough memory for the image!";
  }
  std::fclose(file);
  return result;
}

int CMyImage::SaveToFile(const char* fileName) const {
  if (isValid_ == 0 || fileName == nullptr) return 0;
  const std::string extension = ImageFileExtension(fileName);
  if (extension == ".S19") return WriteS19File(fileName);
  if (extension == ".HEX") return WriteHexFile(fileName);
  if (extension != ".BIN") return 0;
  TextSink out(fileName);
  if (!out.Ok()) return 0;
  for (const auto& element : elements_) out.Bytes(element->Data.data(), element->Data.size());
  return out.Close() ? 1 : 0;
}

bool WriteBinSpan(const CMyImage& image, const char* fileName, uint64_t low, uint64_t high) {
  std::FILE* file = platform::OpenFile(fileName, "wb");
  if (file == nullptr) return false;
  bool ok = WriteRunsAndGaps(image, low, high, file);
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace varnel
