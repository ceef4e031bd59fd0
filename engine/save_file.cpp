// Writing a file the engine produces ("-u", "-o --get") without ever destroying the old one: the
// image goes into a temporary file beside the target, which replaces the target once complete.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

// A name in the target's folder that keeps the target's extension, because the writer is chosen
// by it: "fw.hex" -> "fw.vl-partial-<pid>-<n>.hex".
std::filesystem::path TemporaryName(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = target.stem().string() + ".vl-partial-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + target.extension().string();
  return target.parent_path() / name;
}

}  // namespace

bool SaveImageSafely(const CMyImage& image, const std::string& target) {
  if (target.empty()) return false;
  const std::filesystem::path targetPath(target);
  const std::filesystem::path temporary = TemporaryName(targetPath);
  // The file exists before the writer runs, so that an image without data still gives a file.
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  std::fclose(file);
  std::error_code error;
  if (SaveImageFile(&image, temporary.c_str()) != ImageOk) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  std::filesystem::rename(temporary, targetPath, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace varnel::engine
