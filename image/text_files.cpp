// What the HEX and S-record readers share: opening the file, the reader's messages, and turning
// a failed allocation into a failed read.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "common/platform.h"
#include "image/image.h"
#include "image/text_source.h"

namespace varnel {

void CMyImage::SetLineError(unsigned line, const char* what) {
  char text[200];
  std::snprintf(text, sizeof text, "FILE : line %u: %s", line, what);
  errorText_ = text;
}

int CMyImage::ParseGuarded(TextSource& source, Parser parse, size_t textSize) {
  // Two characters of text make at most one byte of data: reserving that much for the first
  // element (address space only, untouched pages cost nothing) spares a file of one long run
  // every regrowth and copy.
  reserveHint_ = textSize / 2;
  int result = 0;
  try {
    result = (this->*parse)(source);
    if (result == 1) SortAndMerge();
  } catch (const std::bad_alloc&) {
    errorText_ = "FILE : not enough memory for the image!";
    result = 0;
  }
  reserveHint_ = 0;
  return result;
}

bool CMyImage::RegularFileOrRefuse(const char* fileName) {
  std::error_code error;
  const auto status = std::filesystem::status(platform::PathOf(fileName), error);
  if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return true;
  errorText_ = kNotRegularFile;
  return false;
}

std::FILE* CMyImage::OpenRegularFile(const char* fileName) {
  if (fileName == nullptr || !RegularFileOrRefuse(fileName)) return nullptr;
  std::FILE* file = platform::OpenFile(fileName, "rb");
  if (file == nullptr) return nullptr;
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    errorText_ = kNotRegularFile;  // replaced between the test and the opening
    std::fclose(file);
    return nullptr;
  }
  return file;
}

int CMyImage::ReadTextFile(const char* fileName, Parser parse) {
  // Only a regular file is read: a folder, a pipe or a device could block or never end.
  std::FILE* file = OpenRegularFile(fileName);
  if (file == nullptr) return 0;
  struct stat info {};
  size_t size = 0;
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0) {
    size = static_cast<size_t>(info.st_size);
  }
  int result = 0;
  {
    TextSource source(file);
    result = ParseGuarded(source, parse, size);
  }
  std::fclose(file);
  return result;
}

}  // namespace varnel
