// Device maps: the INI reader and the record of one target's flash pages.
//
// CIni reads INI text the way the device map files need it (values of any length, sections in
// file order, exact-case names). LoadDeviceMap counts or fills a DeviceMap from the file named by
// MapState::MapFilePath; missing keys take their defaults. ReadDeviceMapFile, what the programs
// use, also checks that the map describes flash a controller can have, and says why it refuses a
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

// The section that holds the product values; every other section is a page.
inline constexpr std::string_view kProductSection = "Product";

// The default that marks a missing key in CIni::HasProductKey.
inline constexpr std::string_view kMissingKeyMark = "{63788286-AE30-4D6B-95DF-3B451C1C79F9}";

// Converts text as the C library's strtoul does with a 32-bit unsigned long: leading white space
// skipped, an optional sign ("-" negates modulo 2^32), an optional "0x"/"0X" in base 16, digits up
// to the first character that is not one of the base; no digits gives 0, a value beyond 32 bits
// gives 0xFFFFFFFF. Bases 2 to 36; any other base gives 0.
uint32_t StrToUl32(std::string_view text, int base);

class CIni {
 public:
  explicit CIni(std::string path) : path_(std::move(path)) {}

  // The value of `key` in `section`, or `defaultValue` when there is none. An empty section or key
  // name returns the default without opening the file.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;

  // Replaces `names` by the section names in file order.
  void ReadSectionNames(std::vector<std::string>& names) const;

  // Whether section "Product" holds `key` (a value equal to the missing-key marker counts as
  // missing).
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
// pageCount is the number of page sections, held at 0xFFFF when there are more; the filled map
// always holds every page (DeviceMap::PageCount is the true count). Always returns 0.
int LoadDeviceMap(MapState& state, uint16_t& pageCount, uint16_t& packetSize);

// The bounds of a map: more than any controller we program has, far less than what would let a
// wrong or hostile file make the loader allocate or read without end.
inline constexpr uint64_t kLargestMapBytes = uint64_t{16} << 20;  // all pages together
inline constexpr size_t kMostMapPages = 8192;
inline constexpr uintmax_t kLargestMapFileBytes = uintmax_t{4} << 20;

// What ReadDeviceMapFile found.
struct MapFileResult {
  enum class Status {
    Ok,
    Missing,     // no file by that name
    Unreadable,  // it exists but cannot be read (permissions, a folder, a read error, too large)
    Refused,     // it was read, but its pages are not flash a controller can have
  };
  Status Kind = Status::Ok;
  std::string Message;  // for every status but Ok: the whole text for the user

  bool Ok() const { return Kind == Status::Ok; }
};

// The whole map in the file at `path` into `map` (the same values and rules as LoadDeviceMap).
// `packetSize` is set from "Product" when the file has it. The pages are checked before the map
// is filled: each lies inside the 32-bit address space (address + size does not pass
// 0xFFFFFFFF), no two overlap, there are at most kMostMapPages and their sizes add up to at most
// kLargestMapBytes. A refused map names the line of the page at fault; `map` is then left empty.
MapFileResult ReadDeviceMapFile(const std::string& path, DeviceMap& map, uint16_t& packetSize);

// "There is no map folder FOLDER." when `folder` (UTF-8) is not a folder, so that no map can be
// found in it; empty when it is one.
std::string MapFolderProblem(const std::string& folder);

}  // namespace varnel
