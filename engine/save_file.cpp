// Writing a file the engine produces ("-u", "-o --get") without ever destroying the old one: the
// image goes into a complete temporary file first, which then replaces the target.
//
// The target keeps what it was: a symlink stays a link (the file it points to is written), the
// mode of an existing file is kept, and a file with other hard links is rewritten in place so that
// every name sees the new data. A folder that cannot be written but holds a writable file gets
// the file rewritten in place too, from a temporary file in the system's temporary folder.
//
// The temporary file goes on every failure: a failed write removes it, and while it exists a
// signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGXFSZ when a file-size limit is
// reached) removes it before the process ends with that signal.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/platform.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

namespace fs = std::filesystem;

// The file a save writes: the target, or the file its chain of symlinks ends at (which need not
// exist yet).
fs::path FileToWrite(const std::string& target) {
  std::error_code error;
  fs::path path = platform::PathOf(target);
  if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

// A name in `folder` that keeps the target's extension, because the writer is chosen by it:
// "fw.hex" -> "fw.vl-partial-<pid>-<n>.hex".
fs::path TemporaryName(const fs::path& folder, const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  fs::path name = target.stem();
  name += ".vl-partial-" + std::to_string(platform::ProcessId()) + "-" +
          std::to_string(counter.fetch_add(1));
  name += target.extension();
  return folder / name;
}

bool FolderWritable(const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  return platform::FolderWritable(folder);
}

// Writes the image into a new file `temporary`; false (and nothing left behind) on failure.
bool WriteTemporary(const CMyImage& image, const fs::path& temporary) {
  // The file exists before the writer runs, so that an image without data still gives a file.
  const std::string name = platform::Utf8Of(temporary);
  std::FILE* file = platform::OpenFile(name, "w");
  if (file == nullptr) return false;
  std::fclose(file);
  if (SaveImageFile(&image, name.c_str()) == ImageOk) return true;
  std::error_code error;
  fs::remove(temporary, error);
  return false;
}

// Copies `from` over the contents of `to`, which keeps its inode, links and mode.
bool CopyInPlace(const fs::path& from, const fs::path& to) {
  std::FILE* in = platform::OpenFile(platform::Utf8Of(from), "rb");
  if (in == nullptr) return false;
  std::FILE* out = platform::OpenFile(platform::Utf8Of(to), "wb");
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got != 0 && std::fwrite(buffer.data(), 1, got, out) != got) ok = false;
    if (got < buffer.size()) break;
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

bool OutputWritable(const std::string& target) {
  const std::string extension = ImageFileExtension(target);
  if (extension != ".HEX" && extension != ".S19" && extension != ".BIN") return false;
  const fs::path file = FileToWrite(target);
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (fs::exists(status)) {
    return fs::is_regular_file(status) && platform::FileWritable(file);
  }
  return FolderWritable(file);
}

bool ReadPagesInto(const DeviceMap* map, CMyImage& image,
                   const std::function<bool(uint32_t, uint8_t*, uint32_t)>& read) {
  if (map == nullptr) return true;
  const size_t count = std::min<size_t>(map->PageCount, map->Pages.size());
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < count; ++i) {
    const MapPage& page = map->Pages[i];
    if (!page.Selected) continue;
    buffer.assign(page.Size == 0 ? 1u : page.Size, 0xFF);
    if (!read(page.Address, buffer.data(), page.Size)) return false;
    image.SetElement(image.ElementCount(), true, page.Address, page.Size, buffer.data());
  }
  return true;
}

bool SaveImageSafely(const CMyImage& image, const std::string& target) {
  if (target.empty()) return false;
  const fs::path file = FileToWrite(target);
  const platform::FileFacts info = platform::FactsOf(file);
  const bool exists = info.Exists;
  if (exists && !info.Regular) return false;
  std::error_code error;

  if (FolderWritable(file)) {
    const fs::path temporary = TemporaryName(file.parent_path(), file);
    const platform::PartialFileGuard guard(temporary);  // a signal must not leave it behind
    if (!WriteTemporary(image, temporary)) return false;
    bool ok;
    if (exists && info.Links > 1) {
      ok = CopyInPlace(temporary, file);  // every hard link sees the new data
      fs::remove(temporary, error);
    } else {
      if (exists) platform::CopyMode(info, temporary);
      ok = platform::MoveReplacing(temporary, file);
      if (!ok) fs::remove(temporary, error);
    }
    return ok;
  }

  // The folder is closed to new files; a file in it that may be written is rewritten in place.
  if (!exists || !platform::FileWritable(file)) return false;
  const fs::path temporary = TemporaryName(fs::temp_directory_path(error), file);
  const platform::PartialFileGuard guard(temporary);
  if (error || !WriteTemporary(image, temporary)) return false;
  const bool ok = CopyInPlace(temporary, file);
  fs::remove(temporary, error);
  return ok;
}

}  // namespace varnel::engine
