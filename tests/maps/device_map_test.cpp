/*
 * Runs LoadDeviceMap on small map texts written to a temporary folder and checks the page table,
 * the packet size and the page count it gives back. Most tests go through Load, which reads the
 * same file twice: a sizing pass while no current map is set, then a filling pass into a fresh
 * DeviceMap. Two parameterised suites pin how single values convert, and the other tests cover
 * section names, repeated sections, empty or missing files, very long values and counts past 16
 * bits. The last test leaves the helper out and fills one map twice.
 */
#include "maps/device_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using test::TempDir;

// None of the expected results equals this value, so an output that still holds it was not written
// by the loader.
constexpr uint16_t kUntouched = 0xBEEF;

// Keeps the results of the two passes apart: the Sized fields come from the sizing pass,
// FilledCount and PacketSize from the filling pass. Map is a copy, because the MapState that owns
// the original ends with Load.
struct Loaded {
  uint16_t SizedCount = kUntouched;
  uint16_t SizedPacket = kUntouched;
  uint16_t FilledCount = kUntouched;
  uint16_t PacketSize = 0;
  DeviceMap Map;
};

// Loads a map as the identification command does: size, then make the map current and fill it.
Loaded Load(const std::string& path, uint16_t packetSizeBefore = 0) {
  Loaded out;
  MapState state;
  state.MapFilePath = path;
  // No current map is set yet, and that is what selects sizing: the pages are counted and none is
  // stored. Making the map before this call would turn it into a second filling pass.
  LoadDeviceMap(state, out.SizedCount, out.SizedPacket);
  EXPECT_EQ(out.SizedPacket, kUntouched) << "sizing mode must not change the packet size";
  state.CurrentDeviceMap = std::make_unique<DeviceMap>();
  // This sets capacity only and the table stays empty, so the later check of PageCount against
  // Pages.size() sees just what the loader added. When the count is held at 65535, the vector
  // grows past the reserve.
  state.CurrentDeviceMap->Pages.reserve(out.SizedCount);
  // The caller's value must be in place before the filling pass, so that tests can see whether a
  // file replaces it or leaves it alone.
  out.PacketSize = packetSizeBefore;
  EXPECT_EQ(LoadDeviceMap(state, out.FilledCount, out.PacketSize), 0);
  out.Map = *state.CurrentDeviceMap;
  EXPECT_EQ(out.Map.PageCount, out.Map.Pages.size());
  return out;
}

std::vector<std::string> Names(const DeviceMap& map) {
  std::vector<std::string> names;
  for (const MapPage& p : map.Pages) {
    names.push_back(p.Name);
  }
  return names;
}

class DeviceMapTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// [Product] stands between two pages here: it is not counted as a page and leaves the order of the
// others alone. Addresses and sizes are read in base 16, so Size=800 is 2048 bytes.
TEST_F(DeviceMapTest, ProductAndThreePagesInFileOrder) {
  const Loaded l = Load(dir_.Write("m.STmap",
                                   "[A]\nAddress=08000000\nSize=400\nType=1\nIndex=0\n"
                                   "[Product]\nPacketSize=FF\n"
                                   "[B]\nAddress=08000400\nSize=400\nType=1\nIndex=1\n"
                                   "[C]\nAddress=08000800\nSize=800\nType=0\nIndex=2\n"));
  EXPECT_EQ(l.SizedCount, 3);
  EXPECT_EQ(l.FilledCount, 3);
  EXPECT_EQ(l.PacketSize, 0xFF);
  ASSERT_EQ(l.Map.PageCount, 3u);
  EXPECT_EQ(Names(l.Map), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(l.Map.Pages[0].Address, 0x08000000u);
  EXPECT_EQ(l.Map.Pages[1].Address, 0x08000400u);
  EXPECT_EQ(l.Map.Pages[2].Address, 0x08000800u);
  EXPECT_EQ(l.Map.Pages[2].Size, 0x800u);
  EXPECT_EQ(l.Map.Pages[1].Index, 1u);
  EXPECT_EQ(l.Map.Pages[2].Index, 2u);
  EXPECT_EQ(l.Map.Pages[0].Type, 1);
  EXPECT_EQ(l.Map.Pages[2].Type, 0);
  // The text has no key for the selection; a page starts out selected.
  for (const MapPage& p : l.Map.Pages) {
    EXPECT_TRUE(p.Selected);
  }
}

// Only the exact spelling "Product" is special. The lower-case section becomes a page, and its
// PacketSize=FF has no effect on the 0x80 read from the real one.
TEST_F(DeviceMapTest, LowerCaseProductIsAPage) {
  const Loaded l =
      Load(dir_.Write("m.STmap", "[product]\nPacketSize=FF\n[Product]\nPacketSize=80\n"));
  EXPECT_EQ(l.SizedCount, 1);
  ASSERT_EQ(l.Map.PageCount, 1u);
  EXPECT_EQ(l.Map.Pages[0].Name, "product");
  EXPECT_EQ(l.PacketSize, 0x80);
}

// Product is the single line put under [Product]; an empty one leaves the section without keys.
struct PacketCase {
  const char* Product;
  uint16_t Expected;
};

class PacketSizeCases : public DeviceMapTest, public ::testing::WithParamInterface<PacketCase> {};

// The packet size starts as kUntouched, so an expected 0x100 proves that a [Product] without the
// key writes a default. An empty or unreadable value is not a missing key and gives 0. 12345 keeps
// its low 16 bits, 0x2345, while FFFFFFFFFF is first held at 0xFFFFFFFF and then cut to 0xFFFF.
TEST_P(PacketSizeCases, ConvertsBase16KeptIn16Bits) {
  const Loaded l = Load(dir_.Write("m.STmap", std::string("[Product]\n") + GetParam().Product +
                                                  "\n[Page0]\nSize=800\n"),
                        kUntouched);
  EXPECT_EQ(l.PacketSize, GetParam().Expected) << GetParam().Product;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketSizeCases,
    ::testing::Values(PacketCase{"", 0x100}, PacketCase{"MAPNAME=x", 0x100},
                      PacketCase{"PacketSize=FF", 0xFF}, PacketCase{"PacketSize=0x80", 0x80},
                      PacketCase{"PacketSize=fc", 0xFC}, PacketCase{"PacketSize=", 0},
                      PacketCase{"PacketSize=zz", 0}, PacketCase{"PacketSize=12345", 0x2345},
                      PacketCase{"PacketSize=FFFFFFFFFF", 0xFFFF},
                      PacketCase{"packetsize=FF", 0x100}));

// A missing Type gives 7, which differs from an empty "Type=", which converts to 0.
TEST_F(DeviceMapTest, PageWithoutKeysTakesTheDefaults) {
  const Loaded l = Load(dir_.Write("m.STmap", "[Product]\n[Empty]\n"));
  ASSERT_EQ(l.Map.PageCount, 1u);
  const MapPage& p = l.Map.Pages[0];
  EXPECT_EQ(p.Name, "Empty");
  EXPECT_EQ(p.Address, 0u);
  EXPECT_EQ(p.Size, 0u);
  EXPECT_EQ(p.Index, 0u);
  EXPECT_EQ(p.Type, 7);
  EXPECT_TRUE(p.Selected);
}

// Each row sets one key; the fields for the other keys hold the defaults 0, 0 and 7.
struct PageCase {
  const char* Line;
  uint32_t Address;
  uint32_t Size;
  uint8_t Type;
};

class PageValueCases : public DeviceMapTest, public ::testing::WithParamInterface<PageCase> {};

// Type is read in base 2 and the others in base 16. Conversion stops at the first character that
// is no digit of the base: Type=2 gives 0, Size=4K gives 4, and the address before "; flash" comes
// out whole. Type=-1 wraps to 0xFFFFFFFF and keeps 0xFF in 8 bits.
TEST_P(PageValueCases, ConvertsAsDocumented) {
  const Loaded l = Load(dir_.Write("m.STmap", std::string("[P]\n") + GetParam().Line + "\n"));
  ASSERT_EQ(l.Map.PageCount, 1u);
  EXPECT_EQ(l.Map.Pages[0].Address, GetParam().Address) << GetParam().Line;
  EXPECT_EQ(l.Map.Pages[0].Size, GetParam().Size) << GetParam().Line;
  EXPECT_EQ(l.Map.Pages[0].Type, GetParam().Type) << GetParam().Line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageValueCases,
    ::testing::Values(PageCase{"Type=101", 0, 0, 5}, PageCase{"Type=0", 0, 0, 0},
                      PageCase{"Type=2", 0, 0, 0}, PageCase{"Type=1", 0, 0, 1},
                      PageCase{"Type=111111111", 0, 0, 0xFF},  // 511 kept in 8 bits
                      PageCase{"Type=100000001", 0, 0, 1},     // 257 kept in 8 bits
                      PageCase{"Type=", 0, 0, 0}, PageCase{"Type=-1", 0, 0, 0xFF},
                      PageCase{"Address=800", 0x800, 0, 7}, PageCase{"Address=0x800", 0x800, 0, 7},
                      PageCase{"Address= 08000000 ; flash", 0x08000000, 0, 7},
                      PageCase{"Address=FFFFFFFFF", 0xFFFFFFFF, 0, 7},
                      PageCase{"Address=start", 0, 0, 7}, PageCase{"Size=800", 0, 2048, 7},
                      PageCase{"Size=20000", 0, 0x20000, 7}, PageCase{"Size=4K", 0, 4, 7}));

// The 0x100 default belongs to a [Product] that lacks the key. With no [Product] at all, the
// caller's packet size is left as it was.
TEST_F(DeviceMapTest, WithoutProductEverySectionIsAPageAndThePacketSizeStays) {
  const Loaded l = Load(dir_.Write("m.STmap", "[X]\nSize=400\n[Y]\nSize=400\n"), 0x1234);
  EXPECT_EQ(l.Map.PageCount, 2u);
  EXPECT_EQ(l.PacketSize, 0x1234);
}

TEST_F(DeviceMapTest, PerCentInASectionNameIsKept) {
  const Loaded l = Load(dir_.Write("m.STmap", "[Page%s%n%d]\nSize=400\n"));
  ASSERT_EQ(l.Map.PageCount, 1u);
  EXPECT_EQ(l.Map.Pages[0].Name, "Page%s%n%d");
  EXPECT_EQ(l.Map.Pages[0].Size, 0x400u);
}

// Load also expects a return of 0 here, so this loader does not tell a missing file from an empty
// one.
TEST_F(DeviceMapTest, EmptyAndMissingFilesCountNoPages) {
  for (const std::string& path : {dir_.Write("empty.STmap", ""), dir_.PathOf("missing.STmap")}) {
    const Loaded l = Load(path, 0x55);
    EXPECT_EQ(l.SizedCount, 0) << path;
    EXPECT_EQ(l.FilledCount, 0) << path;
    EXPECT_EQ(l.Map.PageCount, 0u) << path;
    EXPECT_EQ(l.PacketSize, 0x55) << path;
  }
}

TEST_F(DeviceMapTest, LongValuesAreReadWholeBeforeConversion) {
  // 600 leading zeros: a reader that cut the value at 512 characters would see 0.
  const Loaded l =
      Load(dir_.Write("m.STmap", "[Product]\nPacketSize=" + std::string(600, '0') +
                                     "FF\n[P]\nAddress=" + std::string(5000, '0') +
                                     "08000800\nType=" + std::string(700, '0') + "1\n"));
  EXPECT_EQ(l.PacketSize, 0xFF);
  ASSERT_EQ(l.Map.PageCount, 1u);
  EXPECT_EQ(l.Map.Pages[0].Address, 0x08000800u);
  EXPECT_EQ(l.Map.Pages[0].Type, 1);
}

// The second [P0] adds its Size to the page made by the first, which keeps its place before P1.
TEST_F(DeviceMapTest, RepeatedSectionIsOnePage) {
  const Loaded l =
      Load(dir_.Write("m.STmap", "[P0]\nAddress=0\n[P1]\nAddress=400\n[P0]\nSize=400\n"));
  ASSERT_EQ(l.Map.PageCount, 2u);
  EXPECT_EQ(Names(l.Map), (std::vector<std::string>{"P0", "P1"}));
  EXPECT_EQ(l.Map.Pages[0].Size, 0x400u);
}

// 65540 cut to 16 bits would read as 4. The reported count stops at 0xFFFF instead, while the
// table and its wider PageCount hold every page.
TEST_F(DeviceMapTest, MoreThan65535PagesAreAllLoadedAndTheCountIsHeld) {
  std::string text = "[Product]\nPacketSize=FF\n";
  constexpr uint32_t kPages = 65540;
  for (uint32_t i = 0; i < kPages; ++i) {
    text += "[P" + std::to_string(i) + "]\n";
  }
  const Loaded l = Load(dir_.Write("m.STmap", text));
  EXPECT_EQ(l.SizedCount, 0xFFFF);
  EXPECT_EQ(l.FilledCount, 0xFFFF);
  ASSERT_EQ(l.Map.PageCount, kPages);
  EXPECT_EQ(l.Map.Pages.back().Name, "P65539");
}

TEST_F(DeviceMapTest, FillingAFilledMapAppendsAndKeepsTheCountInStep) {
  // The identification command makes a fresh map for every load; filling an already filled map
  // appends after its PageCount pages and keeps the count and the table in step.
  MapState state;
  state.MapFilePath = dir_.Write("m.STmap", "[A]\n[B]\n");
  // With the map set before the first call, both calls fill; otherwise the first would only count.
  state.CurrentDeviceMap = std::make_unique<DeviceMap>();
  uint16_t count = 0;
  uint16_t packet = 0;
  LoadDeviceMap(state, count, packet);
  LoadDeviceMap(state, count, packet);
  // The count returned is that of the file just read, not the total of 4 now in the table.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(state.CurrentDeviceMap->PageCount, 4u);
  EXPECT_EQ(Names(*state.CurrentDeviceMap), (std::vector<std::string>{"A", "B", "A", "B"}));
}

}  // namespace
}  // namespace varnel
