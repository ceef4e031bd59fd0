// A private scratch file for a fuzz target's round trips, removed when the process ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace varnel::fuzz {

inline const std::string& ScratchFile(const char* suffix) {
  static std::string path;
  if (path.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varnel-image-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    static std::string dir = pattern;
    path = dir + "/round-trip" + suffix;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
  }
  return path;
}

}  // namespace varnel::fuzz
