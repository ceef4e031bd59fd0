// LoadDeviceMap: counts or fills the current device map from the file named by MapFilePath.
// ReadDeviceMapFile: one map file, read, checked and filled, or refused with its reason.
//
// The file is read once per call and every value is looked up in that one reading, with the same
// rules as CIni::ReadString; a map of many pages thus loads in time proportional to its size.
#include "maps/device_map.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/platform.h"
#include "maps/ini_document.h"

namespace varnel {
namespace {

std::string_view ValueOr(const IniDocument& doc, std::string_view section, std::string_view key,
                         std::string_view defaultValue) {
  const std::string* value = doc.Find(section, key);
  return value != nullptr ? std::string_view(*value) : defaultValue;
}

MapPage PageOf(const IniDocument& doc, const std::string& name) {
  MapPage page;
  page.Name = name;
  page.Index = StrToUl32(ValueOr(doc, name, "Index", "00000000"), 16);
  page.Address = StrToUl32(ValueOr(doc, name, "Address", "00000000"), 16);
  page.Size = StrToUl32(ValueOr(doc, name, "Size", "00000000"), 16);
  page.Type = static_cast<uint8_t>(StrToUl32(ValueOr(doc, name, "Type", "111"), 2));
  page.Selected = true;
  return page;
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
    map.Pages.push_back(PageOf(doc, name));
    ++map.PageCount;
  }
  return 0;
}

namespace {

// One page's place as the file gives it, for the checks.
struct PagePlace {
  const std::string* Name;
  size_t Line;
  uint32_t Address;
  uint32_t Size;
};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string PageText(const PagePlace& page) {
  return "page " + *page.Name + " (" + Hex(page.Size) + " bytes at " + Hex(page.Address) + ")";
}

// Why the pages cannot be a controller's flash, as "line N: ..."; empty when they can.
std::string PlacesProblem(std::vector<PagePlace>& places) {
  uint64_t total = 0;
  for (const PagePlace& page : places) {
    const std::string where = "line " + std::to_string(page.Line) + ": ";
    if (uint64_t{page.Address} + page.Size > uint64_t{UINT32_MAX} + 1) {
      return where + PageText(page) + " reaches past 0xFFFFFFFF";
    }
    total += page.Size;
    if (total > kLargestMapBytes) {
      return where + "the pages up to " + *page.Name + " add up to " + std::to_string(total) +
             " bytes, more than " + std::to_string(kLargestMapBytes >> 20) + " MB";
    }
  }
  std::stable_sort(places.begin(), places.end(),
                   [](const PagePlace& a, const PagePlace& b) { return a.Address < b.Address; });
  const PagePlace* reach = nullptr;  // of the pages so far, the one that ends highest
  for (const PagePlace& page : places) {
    if (page.Size == 0) continue;  // holds no byte, so it overlaps nothing
    if (reach != nullptr && uint64_t{reach->Address} + reach->Size > page.Address) {
      const PagePlace& later = reach->Line > page.Line ? *reach : page;
      const PagePlace& earlier = reach->Line > page.Line ? page : *reach;
      return "line " + std::to_string(later.Line) + ": " + PageText(later) + " overlaps " +
             PageText(earlier) + " of line " + std::to_string(earlier.Line);
    }
    if (reach == nullptr ||
        uint64_t{page.Address} + page.Size > uint64_t{reach->Address} + reach->Size) {
      reach = &page;
    }
  }
  return {};
}

}  // namespace

MapFileResult ReadDeviceMapFile(const std::string& path, DeviceMap& map, uint16_t& packetSize) {
  map = DeviceMap{};
  MapFileResult result;
  std::string whyNot;
  // "Product" and one page more than a map may have are enough to refuse it: no more is parsed.
  const IniDocument doc = IniDocument::Load(path, whyNot, kLargestMapFileBytes, kMostMapPages + 2);
  if (!whyNot.empty()) {
    std::error_code error;
    result.Kind = std::filesystem::exists(platform::PathOf(path), error)
                      ? MapFileResult::Status::Unreadable
                      : MapFileResult::Status::Missing;
    result.Message = "Cannot read map " + path + " : " + whyNot;
    return result;
  }

  // The checks look at the page count first and at no more than kMostMapPages places, so that
  // nothing the file claims is allocated before it is known to be sane.
  const std::vector<std::string>& names = doc.SectionNames();
  std::vector<PagePlace> places;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == kProductSection) continue;
    if (places.size() == kMostMapPages) {
      result.Kind = MapFileResult::Status::Refused;
      result.Message = "The map " + path + " is refused, line " + std::to_string(doc.LineOf(i)) +
                       ": page " + names[i] + " is one more than the " +
                       std::to_string(kMostMapPages) + " pages a map may have.";
      return result;
    }
    const MapPage page = PageOf(doc, names[i]);
    places.push_back(PagePlace{&names[i], doc.LineOf(i), page.Address, page.Size});
  }
  const std::string problem = PlacesProblem(places);
  if (!problem.empty()) {
    result.Kind = MapFileResult::Status::Refused;
    result.Message = "The map " + path + " is refused, " + problem + ".";
    return result;
  }

  map.Pages.reserve(places.size());
  for (const std::string& name : names) {
    if (name == kProductSection) {
      packetSize = static_cast<uint16_t>(StrToUl32(ValueOr(doc, name, "PacketSize", "100"), 16));
      continue;
    }
    map.Pages.push_back(PageOf(doc, name));
  }
  map.PageCount = static_cast<uint32_t>(map.Pages.size());
  return result;
}

std::string MapFolderProblem(const std::string& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(platform::PathOf(folder), error)) return {};
  return "There is no map folder " + folder + ".";
}

}  // namespace varnel
