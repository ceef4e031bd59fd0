// A private temporary folder per test, removed at the end; safe for tests run in parallel. The
// one temporary-folder helper of every test.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/platform.h"

namespace varnel::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "varnel-test-") {
    // The process id and a counter make the name unique; create_directory refuses one that exists.
    static unsigned counter = 0;
    const std::string stem = prefix + std::to_string(platform::ProcessId()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = std::filesystem::temp_directory_path() / (stem + std::to_string(counter++));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `content` byte for byte into `name` and returns the file's path.
  std::string Write(const std::string& name, std::string_view content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
  }
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }
  std::string File(const std::string& name) const { return PathOf(name); }
  bool Ok() const { return !path_.empty(); }
  std::string operator/(const std::string& name) const { return PathOf(name); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace varnel::test
