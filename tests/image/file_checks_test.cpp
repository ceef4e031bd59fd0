// What the readers refuse or flag: names that are no regular file, files that may be cut short,
// and the bytes that clipping to a device map leaves out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image/image.h"
#include "tests/image/image_test_util.h"

namespace varnel {
namespace {

TEST(ImageFiles, OnlyRegularFilesAreRead) {
  test::TempDir dir;
  const std::string fifo = dir / "pipe.hex";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir / "folder.s19";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string File;
    int (CMyImage::*Read)(const char*);
  } cases[] = {
      {fifo, &CMyImage::ReadHexFile},         // would block until a writer came
      {folder, &CMyImage::ReadS19File},       // reads as an error, or as nothing
      {"/dev/zero", &CMyImage::ReadBinFile},  // would never end
      {fifo, &CMyImage::ReadBinFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    CMyImage image;
    EXPECT_EQ((image.*c.Read)(c.File.c_str()), 0);
    EXPECT_STREQ(image.ErrorText(), "FILE : not a regular file!");
    EXPECT_EQ(image.ElementCount(), 0);
  }
  std::unique_ptr<CMyImage> image;
  EXPECT_EQ(OpenImageFile(fifo.c_str(), image), ImageCannotRead);
}

TEST(ImageFiles, FilesThatMayBeCutShortAreReadAndFlagged) {
  struct Case {
    const char* Name;
    std::string Text;
    bool S19;
    std::string CutShort;
  } cases[] = {
      {"HEX with its end record", ":0100000011EE\n:00000001FF\n", false, ""},
      {"HEX without its end record", ":0100000011EE\n", false, "it has no end record"},
      {"empty HEX", "", false, ""},
      {"S-records with S9", "S10510040506DB\nS9030000FC\n", true, ""},
      {"S-records with a matching S5", "S10510040506DB\nS5030001FB\nS9030000FC\n", true, ""},
      {"S-records with a disagreeing S5", "S10510040506DB\nS5030003F9\nS9030000FC\n", true,
       "its S5 record counts 3 data records, the file holds 1 before it"},
      {"S-records without an end record", "S10510040506DB\n", true, "it has no end record"},
      {"empty S-records", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CMyImage image;
    const int result = c.S19 ? image.ReadS19Text(c.Text.data(), c.Text.size())
                             : image.ReadHexText(c.Text.data(), c.Text.size());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(image.CutShortText(), c.CutShort);
  }
}

TEST(ImageFiles, BytesOutsideTheMapAreNamedByRange) {
  DeviceMap map;
  // Writable 0x1000..0x17FF and 0x1800..0x1FFF, read-only 0x2000..0x27FF, unselected 0x2800.
  map.Pages = {test::Page(0x1000, 0x800, 1), test::Page(0x1800, 0x800, 7),
               test::Page(0x2000, 0x800, 6), test::Page(0x2800, 0x800, 1, false)};
  map.PageCount = 4;
  CMyImage image;
  const std::vector<uint8_t> bytes(0x3000, 0xAB);
  image.SetElement(0, true, 0x0F00, 0x200, bytes.data());   // 0x100 below the map
  image.SetElement(1, true, 0x1F00, 0x1000, bytes.data());  // up to 0x2EFF
  image.SetElement(2, true, 0x20000000, 4, bytes.data());   // RAM
  image.SetElement(3, true, 0x1200, 0x10, bytes.data());    // wholly inside
  const std::vector<AddressRange> dropped = BytesOutsideMap(image, map);
  EXPECT_EQ(dropped, (std::vector<AddressRange>{
                         {0x0F00, 0x0FFF}, {0x2000, 0x2EFF}, {0x20000000, 0x20000003}}));
  EXPECT_EQ(RangeBytes(dropped), 0x100u + 0xF00u + 4u);
  EXPECT_EQ(DroppedBytesText(dropped, 2),
            "4100 bytes lie outside the device's flash and are not written: "
            "0x00000F00-0x00000FFF, 0x00002000-0x00002EFF and 1 more range");
  // What clipping keeps and what it drops add up to the image.
  uint64_t kept = 0;
  CMyImage copy;
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    copy.SetElement(i, true, v.Address, v.Size, v.Data);
  }
  copy.ClipToMap(map);
  for (int i = 0; i < copy.ElementCount(); ++i) kept += copy.ElementView(i).Size;
  EXPECT_EQ(kept + RangeBytes(dropped), 0x200u + 0x1000u + 4u + 0x10u);
  EXPECT_TRUE(BytesOutsideMap(CMyImage(), map).empty());
}

}  // namespace
}  // namespace varnel
