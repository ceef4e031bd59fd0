// Device maps: the INI reader and the record of one target's flash pages.
//
// CIni reads INI text the way the device map files need it (values of any length, sections in
// file order, exact-case names). LoadDeviceMap counts or fills a DeviceMap from the file named by
// MapState::MapFilePath. Nothing here reports errors: missing keys take their defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnel {

class CIni {
 public:
  explicit CIni(std::string path) : path_(std::move(path)) {}

  // The value of `key` in `section`, or `defaultValue` when there is none. An empty key returns the
  // default without opening the file.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;

  // Replaces `names` by the section names in file order.
  void ReadSectionNames(std::vector<std::string>& names) const;

  // Whether section "Product" holds `key` (a value equal to the missing-key marker counts as missing).
  bool HasProductKey(const std::string& key) const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct MapPage {
  std::string Name;
  uint32_t Address = 0;
  uint32_t Index = 0;
  uint32_t Size = 0;
  uint8_t Type = 7;  // bit 0: the page may receive downloaded data
  bool Selected = true;
};

struct DeviceMap {
  uint32_t PageCount = 0;
  std::vector<MapPage> Pages;  // PageCount entries in file order
};

// The process-wide map state: the path of the current map file and the current map (none until
// the first successful load).
struct MapState {
  std::string MapFilePath;
  std::unique_ptr<DeviceMap> CurrentDeviceMap;
};

// Sizing mode (state.CurrentDeviceMap null): only pageCount is set. Filling mode: appends the
// pages to state.CurrentDeviceMap and sets packetSize from "Product" (kept when there is none).
// Always returns 0.
int LoadDeviceMap(MapState& state, uint16_t& pageCount, uint16_t& packetSize);

}  // namespace varnel
