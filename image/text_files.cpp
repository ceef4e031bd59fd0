// What the HEX and S-record readers share: opening the file, the reader's messages, and turning
// a failed allocation into a failed read.
#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "image/image.h"
#include "image/text_source.h"

namespace varnel {

void CMyImage::SetLineError(unsigned line, const char* what) {
  char text[200];
  std::snprintf(text, sizeof text, "FILE : line %u: %s", line, what);
  ErrorText_ = text;
}

int CMyImage::ParseGuarded(TextSource& source, Parser parse, size_t textSize) {
  // Two characters of text make at most one byte of data: reserving that much for the first
  // element (address space only, untouched pages cost nothing) spares a file of one long run
  // every regrowth and copy.
  ReserveHint_ = textSize / 2;
  int result = 0;
  try {
    result = (this->*parse)(source);
    if (result == 1) SortAndMerge();
  } catch (const std::bad_alloc&) {
    ErrorText_ = "FILE : not enough memory for the image!";
    result = 0;
  }
  ReserveHint_ = 0;
  return result;
}

int CMyImage::ReadTextFile(const char* fileName, Parser parse) {
  if (fileName == nullptr) return 0;
  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return 0;
  struct stat info {};
  size_t size = 0;
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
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
