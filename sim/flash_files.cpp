// The flash files of varnel-devsim: loaded at the start, dumped at the end.
#include "sim/flash_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace varnel::sim {

bool LoadFlash(const std::string& path, Memory& memory, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = path + " is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::vector<uint8_t>& flash = memory.Flash();
  // One byte more than the flash holds tells a file that is too large.
  std::vector<char> data(flash.size() + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  const auto got = static_cast<size_t>(in.gcount());
  if (got > flash.size()) {
    error = path + " is larger than the flash";
    return false;
  }
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(got), flash.begin());
  return true;
}

void WriteDumps(const ProgramOptions& options, const Device& device) {
  if (!options.Dump.empty() && !WriteFileAtomically(options.Dump, device.DeviceMemory().Flash()))
    std::cerr << "varnel-devsim: cannot write " << options.Dump << "\n";
  // The 16 bytes the host sees at the option address, in every layout.
  const std::vector<uint8_t>& area = device.DeviceMemory().Options();
  const std::vector<uint8_t> options16(area.begin(),
                                       area.begin() + std::min<size_t>(16, area.size()));
  if (!options.DumpOptions.empty() && !WriteFileAtomically(options.DumpOptions, options16))
    std::cerr << "varnel-devsim: cannot write " << options.DumpOptions << "\n";
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data) {
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == data.size() && fsync(fd) == 0;
  fchmod(fd, 0644);
  close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace varnel::sim
