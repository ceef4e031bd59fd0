// What the HEX and S-record readers share: opening the file, the reader's messages, and turning
// a failed allocation into a failed read.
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

int CMyImage::ParseGuarded(TextSource& source, Parser parse) {
  try {
    const int result = (this->*parse)(source);
    if (result == 1) SortAndMerge();
    return result;
  } catch (const std::bad_alloc&) {
    ErrorText_ = "FILE : not enough memory for the image!";
    return 0;
  }
}

int CMyImage::ReadTextFile(const char* fileName, Parser parse) {
  if (fileName == nullptr) return 0;
  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return 0;
  int result = 0;
  {
    TextSource source(file);
    result = ParseGuarded(source, parse);
  }
  std::fclose(file);
  return result;
}

}  // namespace varnel
