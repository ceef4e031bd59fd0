// LoadDeviceMap: counts or fills the current device map from the file named by MapFilePath.
//
// The file is read once per call and every value is looked up in that one reading, with the same
// rules as CIni::ReadString; a map of many pages thus loads in time proportional to its size.
#include "maps/device_map.h"

#include <algorithm>

#include "maps/ini_document.h"

namespace varnel {
namespace {

std::string_view ValueOr(const IniDocument& doc, std::string_view section, std::string_view key,
                         std::string_view defaultValue) {
  const std::string* value = doc.Find(section, key);
  return value != nullptr ? std::string_view(*value) : defaultValue;
}

}  // namespace

int LoadDeviceMap(MapState& state, uint16_t& pageCount, uint16_t& packetSize) {
  const IniDocument doc = IniDocument::Load(state.MapFilePath);
  const std::vector<std::string>& names = doc.SectionNames();

  const auto pages = static_cast<size_t>(std::count_if(
      names.begin(), names.end(), [](const std::string& n) { return n != kProductSection; }));
  pageCount = static_cast<uint16_t>(std::min<size_t>(pages, UINT16_MAX));

  if (!state.CurrentDeviceMap) {
    return 0;
  }
  DeviceMap& map = *state.CurrentDeviceMap;
  map.Pages.resize(map.PageCount);
  map.Pages.reserve(map.PageCount + pages);
  for (const std::string& name : names) {
    if (name == kProductSection) {
      packetSize = static_cast<uint16_t>(StrToUl32(ValueOr(doc, name, "PacketSize", "100"), 16));
      continue;
    }
    MapPage page;
    page.Name = name;
    page.Index = StrToUl32(ValueOr(doc, name, "Index", "00000000"), 16);
    page.Address = StrToUl32(ValueOr(doc, name, "Address", "00000000"), 16);
    page.Size = StrToUl32(ValueOr(doc, name, "Size", "00000000"), 16);
    page.Type = static_cast<uint8_t>(StrToUl32(ValueOr(doc, name, "Type", "111"), 2));
    page.Selected = true;
    map.Pages.push_back(std::move(page));
    ++map.PageCount;
  }
  return 0;
}

DeviceMap ReadDeviceMapFile(const std::string& path, uint16_t& packetSize) {
  MapState state;
  state.MapFilePath = path;
  uint16_t pageCount = 0;
  LoadDeviceMap(state, pageCount, packetSize);
  state.CurrentDeviceMap = std::make_unique<DeviceMap>();
  state.CurrentDeviceMap->Pages.reserve(pageCount);
  LoadDeviceMap(state, pageCount, packetSize);
  return std::move(*state.CurrentDeviceMap);
}

}  // namespace varnel
