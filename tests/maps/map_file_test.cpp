// ReadDeviceMapFile: the checks that keep a wrong or hostile map from describing flash no
// controller has, and the reasons it gives for a file it cannot read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "maps/device_map.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using test::TempDir;

std::string Page(const std::string& name, const std::string& address, const std::string& size) {
  return "[" + name + "]\nAddress=" + address + "\nSize=" + size + "\nType=1\n";
}

// `count` pages of `size` bytes from 0x08000000 on, one after the other.
std::string Pages(uint32_t count, uint32_t size) {
  std::string text = "[Product]\nPacketSize=FF\n";
  char address[16];
  for (uint32_t i = 0; i < count; ++i) {
    // The sum is 32-bit arithmetic. The largest tables built here span 16 MB from 0x08000000, far
    // from wrapping.
    std::snprintf(address, sizeof address, "%X", 0x08000000u + i * size);
    char sizeText[16];
    std::snprintf(sizeText, sizeof sizeText, "%X", size);
    text += Page("P" + std::to_string(i), address, sizeText);
  }
  return text;
}

// "[Product]" and `count` bare page headers: the smallest text that claims many pages.
std::string Headers(uint32_t count) {
  std::string text = "[Product]\n";
  for (uint32_t i = 0; i < count; ++i) text += "[P" + std::to_string(i) + "]\n";
  return text;
}

// One map text and the verdict on it. Refusal needs to match only a part of the message, so a row
// can check just the piece it is about.
struct BoundsCase {
  const char* What;
  std::string Text;
  const char* Refusal;  // nullptr: the map is accepted; otherwise a part of the message
};

class MapBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

// A refusal must name the path and the reason and leave the map empty, not half filled. The three
// pages put in beforehand would show up if the reader kept what the caller held.
TEST_P(MapBoundsTest, RefusesWhatNoControllerHasAndNamesTheLine) {
  const BoundsCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.Write("m.STmap", c.Text);
  DeviceMap map;
  map.Pages.resize(3);  // whatever the caller held is replaced
  uint16_t packetSize = 0;
  const MapFileResult result = ReadDeviceMapFile(path, map, packetSize);
  if (c.Refusal == nullptr) {
    EXPECT_TRUE(result.Ok()) << result.Message;
    EXPECT_EQ(map.PageCount, map.Pages.size());
    EXPECT_FALSE(map.Pages.empty());
  } else {
    EXPECT_EQ(result.Kind, MapFileResult::Status::Refused);
    EXPECT_NE(result.Message.find("The map " + path + " is refused, "), std::string::npos)
        << result.Message;
    EXPECT_NE(result.Message.find(c.Refusal), std::string::npos) << result.Message;
    EXPECT_TRUE(map.Pages.empty());
    EXPECT_EQ(map.PageCount, 0u);
  }
}

// Rows come in pairs around each limit. 0xFFFFFC00 + 0x400 ends exactly at the top and passes, one
// byte more does not. 128 pages of 0x20000 bytes make 16777216, exactly 16 MB; page X starts where
// they end, so only the total can refuse it. 8192 pages of 0x800 bytes meet both limits at once,
// while 8193 pages of 0x400 come to about 8 MB and fail on the count alone.
const BoundsCase kBoundsCases[] = {
    {"one page the size of the whole address space",
     "[Product]\nPacketSize=FF\n" + Page("Page0", "08000000", "FFFFFFFF"),
     "line 3: page Page0 (0xFFFFFFFF bytes at 0x08000000) reaches past 0xFFFFFFFF"},
    {"a page one byte past the top", Page("A", "FFFFFC00", "401"),
     "line 1: page A (0x00000401 bytes at 0xFFFFFC00) reaches past 0xFFFFFFFF"},
    {"a page that ends exactly at the top", Page("A", "FFFFFC00", "400"), nullptr},
    {"a negative address wraps to the top and reaches past it", Page("A", "-400", "800"),
     "reaches past 0xFFFFFFFF"},
    {"the second page starts inside the first",
     Page("A", "08000000", "800") + Page("B", "08000400", "800"),
     "line 5: page B (0x00000800 bytes at 0x08000400) overlaps page A (0x00000800 bytes at "
     "0x08000000) of line 1"},
    {"an earlier page lies inside a later, larger one, listed in any order",
     Page("Small", "08000800", "400") + Page("Big", "08000000", "4000"),
     "line 5: page Big (0x00004000 bytes at 0x08000000) overlaps page Small"},
    {"a page inside a big one that is not its neighbour in address order",
     Page("Big", "08000000", "10000") + Page("B", "08001000", "400") + Page("C", "08008000", "400"),
     "overlaps page Big"},
    {"the same page twice under two names",
     Page("A", "08000000", "400") + Page("A2", "08000000", "400"), "line 5: page A2"},
    {"pages that only touch", Page("A", "08000000", "400") + Page("B", "08000400", "400"), nullptr},
    {"a page of no bytes inside another holds nothing that could overlap",
     Page("A", "08000000", "400") + Page("Empty", "08000200", "0"), nullptr},
    {"16 MB in all", Pages(128, 0x20000), nullptr},
    {"one page more than 16 MB in all", Pages(128, 0x20000) + Page("X", "09000000", "1"),
     "line 515: the pages up to X add up to 16777217 bytes, more than 16 MB"},
    {"8192 pages", Pages(8192, 0x800), nullptr},
    {"8193 pages", Pages(8193, 0x400),
     "line 32771: page P8192 is one more than the 8192 pages a map may have"},
    {"300,000 bare page headers (parsing stops after the first one too many)", Headers(300000),
     "line 8194: page P8192 is one more than the 8192 pages a map may have"},
    {"CRLF and lone CR line ends count one line each",
     "[Product]\r\nPacketSize=FF\r\n\r\n[A]\rAddress=FFFFFFF0\rSize=20\r\n",
     "line 4: page A (0x00000020 bytes at 0xFFFFFFF0)"},
};

// The labels hold spaces and punctuation, which gtest does not take in test names, so the name is
// built from the row's index, counted from 0.
INSTANTIATE_TEST_SUITE_P(Cases, MapBoundsTest, ::testing::ValuesIn(kBoundsCases),
                         [](const ::testing::TestParamInfo<BoundsCase>& param) {
                           return "Case" + std::to_string(param.index);
                         });

// Both readers must give the same table for a map that passes the checks. Page B is listed first
// although its address is higher, which shows that the file's order is kept, and page A has no
// Type, so the default is compared too.
TEST(MapFileTest, AnAcceptedMapHoldsTheSameValuesAsLoadDeviceMap) {
  TempDir dir;
  const std::string path =
      dir.Write("m.STmap",
                "[Product]\nPacketSize=FF\n[B]\nAddress=08000400\nSize=400\nType=0\nIndex=1\n"
                "[A]\nAddress=0x08000000\nSize=400\nIndex=0\n");
  DeviceMap checked;
  uint16_t checkedPacket = 0;
  ASSERT_TRUE(ReadDeviceMapFile(path, checked, checkedPacket).Ok());

  MapState state;
  state.MapFilePath = path;
  // The map must exist before the call, or LoadDeviceMap would only count the pages.
  state.CurrentDeviceMap = std::make_unique<DeviceMap>();
  uint16_t count = 0;
  uint16_t packet = 0;
  LoadDeviceMap(state, count, packet);
  const DeviceMap& loaded = *state.CurrentDeviceMap;

  EXPECT_EQ(checkedPacket, packet);
  ASSERT_EQ(checked.PageCount, loaded.PageCount);
  ASSERT_EQ(checked.Pages.size(), loaded.Pages.size());
  for (size_t i = 0; i < checked.Pages.size(); ++i) {
    EXPECT_EQ(checked.Pages[i].Name, loaded.Pages[i].Name);
    EXPECT_EQ(checked.Pages[i].Address, loaded.Pages[i].Address);
    EXPECT_EQ(checked.Pages[i].Size, loaded.Pages[i].Size);
    EXPECT_EQ(checked.Pages[i].Index, loaded.Pages[i].Index);
    EXPECT_EQ(checked.Pages[i].Type, loaded.Pages[i].Type);
  }
}

// A file that is not there has its own status, while a folder and an oversized file share
// Unreadable. The message carries the exact path and cause, since the whole text is compared.
TEST(MapFileTest, AFileThatCannotBeReadSaysWhy) {
  TempDir dir;
  const std::string folder = dir / "Map";
  std::filesystem::create_directory(folder);
  // One byte over the limit. The text is a single comment line, so nothing but its size can be the
  // reason for the failure.
  const std::string large = dir.Write("large.STmap", std::string(kLargestMapFileBytes + 1, ';'));
  const struct {
    std::string Path;
    MapFileResult::Status Kind;
    std::string Why;
  } cases[] = {
      {dir / "none.STmap", MapFileResult::Status::Missing, "No such file or directory"},
      {folder, MapFileResult::Status::Unreadable, "Is a directory"},
      {large, MapFileResult::Status::Unreadable, "larger than 4 MB"},
  };
  for (const auto& c : cases) {
    DeviceMap map;
    // A preset value, so that a packet size written on a failed read would be noticed.
    uint16_t packetSize = 0x1234;
    const MapFileResult result = ReadDeviceMapFile(c.Path, map, packetSize);
    EXPECT_EQ(result.Kind, c.Kind) << c.Path;
    EXPECT_EQ(result.Message, "Cannot read map " + c.Path + " : " + c.Why);
    EXPECT_EQ(packetSize, 0x1234) << "a map that was not read sets no packet size";
  }
}

// An empty text means that the folder is there. A plain file at that path gets the same message as
// a path with nothing at it.
TEST(MapFileTest, AMissingMapFolderIsNamed) {
  TempDir dir;
  EXPECT_EQ(MapFolderProblem(dir.Path().string()), "");
  const std::string missing = dir / "Map";
  EXPECT_EQ(MapFolderProblem(missing), "There is no map folder " + missing + ".");
  const std::string file = dir.Write("NotAFolder", "x");
  EXPECT_EQ(MapFolderProblem(file), "There is no map folder " + file + ".");
}

}  // namespace
}  // namespace varnel
