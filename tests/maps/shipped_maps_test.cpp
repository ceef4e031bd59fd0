// The device maps shipped in data/Map: each loads, and its page table covers its flash exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "maps/device_map.h"
#include "maps/ini_document.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlashBase = 0x08000000;

// The directory order is not specified, so callers treat each map on its own. The extension is
// compared with its case.
std::vector<fs::path> ShippedMaps() {
  std::vector<fs::path> maps;
  for (const auto& entry : fs::directory_iterator(VARNEL_MAP_SOURCE_DIR)) {
    if (entry.path().extension() == ".STmap") {
      maps.push_back(entry.path());
    }
  }
  return maps;
}

// PageCount is the 16-bit count the loader reports; the table inside Map has its own, and the
// coverage test compares the two.
struct Map {
  uint16_t PageCount = 0;
  uint16_t PacketSize = 0;
  DeviceMap Map;
};

Map LoadMap(const fs::path& path) {
  Map out;
  MapState state;
  state.MapFilePath = path.string();
  uint16_t unused = 0;
  // No map is current yet, so this call only counts, and its packet size goes to a throwaway
  // variable. The second call writes the count again as it fills the table.
  LoadDeviceMap(state, out.PageCount, unused);
  state.CurrentDeviceMap = std::make_unique<DeviceMap>();
  LoadDeviceMap(state, out.PageCount, out.PacketSize);
  out.Map = *state.CurrentDeviceMap;
  return out;
}

// "STM32F4_1024K" -> 1024 * 1024; 0 when the name does not end in _<n>K.
uint32_t FlashSizeFromName(const std::string& stem) {
  const size_t underscore = stem.rfind('_');
  // The missing underscore is tested first, so back() is not called on an empty name.
  if (underscore == std::string::npos || stem.back() != 'K') {
    return 0;
  }
  // Searching from the right skips earlier underscores, as in "STM32_High-density_512K". The
  // conversion stops at the K, which gives 512 * 1024 = 524288.
  return StrToUl32(stem.substr(underscore + 1), 10) * 1024;
}

TEST(ShippedMaps, EveryMapCoversItsFlashWithContiguousPages) {
  const std::vector<fs::path> maps = ShippedMaps();
  ASSERT_FALSE(maps.empty());
  for (const fs::path& path : maps) {
    SCOPED_TRACE(path.filename().string());
    const std::string stem = path.stem().string();
    const uint32_t flashSize = FlashSizeFromName(stem);
    ASSERT_GT(flashSize, 0u) << "the file name says the flash size: <target>_<n>K.STmap";

    const CIni ini(path.string());
    EXPECT_EQ(ini.ReadString("Product", "MAPNAME", ""), stem);

    const Map m = LoadMap(path);
    ASSERT_GT(m.Map.PageCount, 0u);
    EXPECT_EQ(m.PageCount, m.Map.PageCount);
    // Only the low byte counts, rounded down to a multiple of 4: 0xFF gives 252.
    EXPECT_EQ((m.PacketSize & 0xFF) & ~3u, 252u) << "transfer blocks of 252 bytes";

    // Both sums are 64 bits wide, so a page that ran past the 32-bit range would show as a wrong
    // address instead of wrapping round.
    uint64_t next = kFlashBase;
    uint64_t total = 0;
    for (uint32_t i = 0; i < m.Map.PageCount; ++i) {
      const MapPage& p = m.Map.Pages[i];
      SCOPED_TRACE(p.Name);
      EXPECT_EQ(p.Name, "Page" + std::to_string(i));
      EXPECT_EQ(p.Index, i);
      EXPECT_EQ(p.Address, next) << "pages follow each other without gap or overlap";
      // This must be an ASSERT: the remainder two checks below divides by the size.
      ASSERT_GT(p.Size, 0u);
      // A power of two has a single bit set, so 0x800 & 0x7FF is 0, while 0x600 & 0x5FF is 0x400.
      EXPECT_EQ(p.Size & (p.Size - 1), 0u) << "a page size is a power of two";
      EXPECT_EQ(p.Address % p.Size, 0u) << "a page starts at a multiple of its size";
      EXPECT_EQ(p.Type & 1, 1) << "every shipped page is writable";
      next = uint64_t{p.Address} + p.Size;
      total += p.Size;
    }
    EXPECT_EQ(total, flashSize);
    // Together with the page-by-page check this fixes both ends: the first page starts at the base
    // and the last ends at the base plus the size in the file name.
    EXPECT_EQ(next, uint64_t{kFlashBase} + flashSize);
  }
}

TEST(ShippedMaps, NoMapNamesARoutineFileAndEachNamesItsSource) {
  for (const fs::path& path : ShippedMaps()) {
    SCOPED_TRACE(path.filename().string());
    const IniDocument doc = IniDocument::Load(path.string());
    // Find gives a null pointer for an absent key, which tells it from a key with an empty value.
    ASSERT_NE(doc.Find("Product", "PacketSize"), nullptr);
    for (int version = 0; version < 256; ++version) {
      char key[8];
      // Covers every key from "0.0" to "f.f", one hexadecimal digit for each half of the byte:
      // 0x3A becomes "3.a".
      std::snprintf(key, sizeof key, "%x.%x", version >> 4, version & 0xF);
      EXPECT_EQ(doc.Find("Product", key), nullptr) << key;
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The newline in the search text makes sure that the comment starts a line of its own.
    EXPECT_NE(text.find("\n; Pages: "), std::string::npos) << "a comment line names the source";
  }
}

// --identify ranks maps by this key; the first comment line says the same product in words.
TEST(ShippedMaps, EachMapNamesItsProductId) {
  for (const fs::path& path : ShippedMaps()) {
    SCOPED_TRACE(path.filename().string());
    const CIni ini(path.string());
    const std::string id = ini.ReadString("Product", "ProductId", "");
    ASSERT_FALSE(id.empty());
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    const size_t at = header.find("(product ID ");
    ASSERT_NE(at, std::string::npos);
    // "(product ID " is 12 characters long, so the conversion starts at the number and stops at
    // the first character that is no hexadecimal digit.
    EXPECT_EQ(StrToUl32(id, 16), StrToUl32(header.substr(at + 12), 16));
    // Two texts that both fail to convert would agree as 0, so zero is ruled out here.
    EXPECT_NE(StrToUl32(id, 16), 0u);
  }
}

struct SizeRun {
  uint32_t Count;
  uint32_t Size;
};

// Runs keep the table short: {4, 16 KiB}, {1, 64 KiB}, {7, 128 KiB} describes twelve pages, 1024
// KiB in all.
struct Expected {
  const char* Name;
  std::vector<SizeRun> Runs;  // page sizes in order, as runs of equal pages
};

// The targets that must ship, with their erase units as the reference manuals give them.
TEST(ShippedMaps, RequiredTargetsHaveTheirPageTables) {
  constexpr uint32_t kKiB = 1024;
  const std::vector<Expected> expected = {
      {"STM32_High-density_512K", {{256, 2 * kKiB}}},
      {"STM32_High-density_384K", {{192, 2 * kKiB}}},
      {"STM32_High-density_256K", {{128, 2 * kKiB}}},
      {"STM32_Low-density_32K", {{32, 1 * kKiB}}},
      {"STM32_Medium-density_128K", {{128, 1 * kKiB}}},
      {"STM32_XL-density_1024K", {{512, 2 * kKiB}}},
      {"STM32_Connectivity-line_256K", {{128, 2 * kKiB}}},
      {"STM32F2_1024K", {{4, 16 * kKiB}, {1, 64 * kKiB}, {7, 128 * kKiB}}},
      {"STM32F4_512K", {{4, 16 * kKiB}, {1, 64 * kKiB}, {3, 128 * kKiB}}},
      {"STM32F4_1024K", {{4, 16 * kKiB}, {1, 64 * kKiB}, {7, 128 * kKiB}}},
      {"STM32F42x-F43x_2048K",
       {{4, 16 * kKiB},
        {1, 64 * kKiB},
        {7, 128 * kKiB},
        {4, 16 * kKiB},
        {1, 64 * kKiB},
        {7, 128 * kKiB}}},
      {"STM32L1_Medium-density_128K", {{512, 256}}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.Name);
    const fs::path path = fs::path(VARNEL_MAP_SOURCE_DIR) / (std::string(e.Name) + ".STmap");
    ASSERT_TRUE(fs::exists(path));
    const Map m = LoadMap(path);
    std::vector<uint32_t> want;
    for (const SizeRun& r : e.Runs) {
      // Spreads a run into one entry for each page, so that the comparison below checks sizes,
      // order and number of pages together.
      want.insert(want.end(), r.Count, r.Size);
    }
    std::vector<uint32_t> got;
    for (const MapPage& p : m.Map.Pages) {
      got.push_back(p.Size);
    }
    EXPECT_EQ(got, want);
  }
}

// Page 255 starts at 0x08000000 + 255 * 0x800 = 0x0807F800, so the end address confirms the 2 KiB
// page size as well as the count.
TEST(ShippedMaps, HighDensity512KIsTheDialogsTarget) {
  const Map m = LoadMap(fs::path(VARNEL_MAP_SOURCE_DIR) / "STM32_High-density_512K.STmap");
  ASSERT_EQ(m.Map.PageCount, 256u);
  EXPECT_EQ(m.PacketSize, 0xFF);
  EXPECT_EQ(m.Map.Pages.front().Address, 0x08000000u);
  EXPECT_EQ(m.Map.Pages.back().Address, 0x0807F800u);
  EXPECT_EQ(m.Map.Pages.back().Name, "Page255");
}

}  // namespace
}  // namespace varnel
