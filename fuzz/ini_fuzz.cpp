// libFuzzer target for the INI reader and the device map loader. The input is written to a
// private temporary file, read through CIni and LoadDeviceMap, and the two paths are checked
// against each other; any disagreement stops the run like a crash. The map tests replay the kept
// inputs of fuzz/regressions/ini through this same function.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "maps/device_map.h"

namespace {

class FuzzFile {
 public:
  FuzzFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varnel-ini-fuzz-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      abort();
    }
    close(fd);
    path_ = pattern;
  }
  ~FuzzFile() { std::remove(path_.c_str()); }
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;

  const std::string& Write(const uint8_t* data, size_t size) const {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) ||
        std::fclose(f) != 0) {
      abort();
    }
    return path_;
  }

 private:
  std::string path_;
};

void Check(bool ok) {
  if (!ok) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel;
  static const FuzzFile kFile;
  const std::string& path = kFile.Write(data, size);

  const CIni ini(path);
  std::vector<std::string> names{"stale"};
  ini.ReadSectionNames(names);
  std::vector<std::string> again;
  ini.ReadSectionNames(again);
  Check(names == again);
  const std::set<std::string> unique(names.begin(), names.end());
  Check(unique.size() == names.size());
  Check(unique.count("") == 0);

  const auto pages = static_cast<size_t>(std::count_if(
      names.begin(), names.end(), [](const std::string& n) { return n != "Product"; }));
  const bool hasProduct = pages != names.size();

  const std::string mark(kMissingKeyMark);
  const std::string packetText = ini.ReadString("Product", "PacketSize", mark);
  Check(ini.HasProductKey("PacketSize") == (packetText != mark));
  Check(ini.ReadString("Product", "", "d") == "d");

  MapState state;
  state.MapFilePath = path;
  uint16_t count = 1;
  uint16_t packet = 0xBEEF;
  Check(LoadDeviceMap(state, count, packet) == 0);
  Check(count == std::min<size_t>(pages, 0xFFFF));
  Check(packet == 0xBEEF);

  state.CurrentDeviceMap = std::make_unique<DeviceMap>();
  Check(LoadDeviceMap(state, count, packet) == 0);
  const DeviceMap& map = *state.CurrentDeviceMap;
  Check(map.PageCount == pages && map.Pages.size() == pages);
  if (hasProduct) {
    const std::string text = packetText == mark ? "100" : packetText;
    Check(packet == static_cast<uint16_t>(StrToUl32(text, 16)));
  } else {
    Check(packet == 0xBEEF);
  }

  // The loader's values agree with what CIni reads key by key (first four pages only: each CIni
  // read goes through the whole file again).
  size_t checked = 0;
  for (const std::string& name : names) {
    if (name == "Product") {
      continue;
    }
    if (checked == 4) {
      break;
    }
    const MapPage& page = map.Pages[checked++];
    Check(page.Name == name && page.Selected);
    Check(page.Address == StrToUl32(ini.ReadString(name, "Address", "00000000"), 16));
    Check(page.Size == StrToUl32(ini.ReadString(name, "Size", "00000000"), 16));
    Check(page.Index == StrToUl32(ini.ReadString(name, "Index", "00000000"), 16));
    Check(page.Type == static_cast<uint8_t>(StrToUl32(ini.ReadString(name, "Type", "111"), 2)));
  }
  return 0;
}
