// BIN files, the choice of reader and writer by extension, and the image interface.
#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/image/image_test_util.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Elements;
using test::ElementsOf;
using test::Ramp;

// The extension runs from the last dot and is returned in upper case. A dot before the last slash
// or backslash belongs to a folder and does not count. A bare ".hex" is all extension here,
// whereas std::filesystem::path::extension would return an empty one.
TEST(ImageFileExtension, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"firmware.hex", ".HEX"},  {"FIRMWARE.HEX", ".HEX"},
      {"Firmware.Hex", ".HEX"},  {"firmware.s19", ".S19"},
      {"a.b.bin", ".BIN"},       {"firmware.srec", ".SREC"},
      {"firmware", ""},          {"C:\\fw.old\\image", ""},
      {"/tmp/fw.old/image", ""}, {"/tmp/fw.old/image.hex", ".HEX"},
      {".hex", ".HEX"},          {"dir.x/", ""},
  };
  for (const auto& [name, extension] : cases)
    EXPECT_EQ(extension, ImageFileExtension(name)) << name;
}

// The name alone decides the reader, in any letter case. In the S1 record the count 05 covers two
// address bytes, two data bytes and the checksum, hence the two bytes 5 and 6 at 0x1004.
TEST(ImageInterface, OpenChoosesTheReaderByExtension) {
  test::TempDir dir;
  const std::string hex = ":0100100011DE\n:00000001FF\n";
  const std::string s19 = "S10510040506DB\nS9030000FC\n";
  for (const char* name : {"firmware.hex", "FIRMWARE.HEX", "Firmware.Hex"}) {
    test::WriteFile(dir / name, hex);
    std::unique_ptr<CMyImage> image;
    ASSERT_EQ(ImageOk, OpenImageFile((dir / name).c_str(), image)) << name;
    EXPECT_EQ((Elements{{0x10, {0x11}}}), ElementsOf(*image)) << name;
  }
  test::WriteFile(dir / "firmware.s19", s19);
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(ImageOk, OpenImageFile((dir / "firmware.s19").c_str(), image));
  EXPECT_EQ((Elements{{0x1004, {5, 6}}}), ElementsOf(*image));

  // HEX text in a file of another kind is not read as HEX.
  for (const char* name : {"firmware.srec", "firmware.ihx", "firmware"}) {
    test::WriteFile(dir / name, hex);
    std::unique_ptr<CMyImage> none;
    EXPECT_EQ(ImageCannotRead, OpenImageFile((dir / name).c_str(), none)) << name;
    EXPECT_EQ(nullptr, none);
  }
}

// The pointer already owns an image when each open fails, and it must still own the same one
// afterwards, so a caller can try another file without losing what it had loaded.
TEST(ImageInterface, OpenFailuresAreCannotReadAndLeaveOutAlone) {
  test::TempDir dir;
  test::WriteFile(dir / "bad.hex", ":0100100011DF\n");
  test::WriteFile(dir / "bad.s19", "S10510040506DC\n");
  auto sentinel = std::make_unique<CMyImage>();
  CMyImage* before = sentinel.get();
  for (const char* name : {"bad.hex", "bad.s19", "missing.hex", "missing.bin"}) {
    EXPECT_EQ(ImageCannotRead, OpenImageFile((dir / name).c_str(), sentinel)) << name;
    EXPECT_EQ(before, sentinel.get()) << name;
  }
  EXPECT_EQ(ImageCannotRead, OpenImageFile(dir.Path().string().c_str(), sentinel));  // a folder
}

// A BIN file carries no address, so its bytes arrive as one element at 0. Replacing element 0
// (insert is false) with the same bytes and a new address is how the data is moved to 0x8000.
TEST(ImageInterface, BinFileReadsAtZeroAndMovesWithSetImageElement) {
  test::TempDir dir;
  const Bytes bytes = Ramp(1024, 9);
  test::WriteFile(dir / "fw.bin", std::string(bytes.begin(), bytes.end()));
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(ImageOk, OpenImageFile((dir / "fw.bin").c_str(), image));
  EXPECT_EQ((Elements{{0, bytes}}), ElementsOf(*image));
  EXPECT_EQ(ImageOk, SetImageElement(image.get(), 0, false, 0x8000, 1024, bytes.data()));
  EXPECT_EQ((Elements{{0x8000, bytes}}), ElementsOf(*image));

  // An empty BIN file still gives one element, of size 0, whereas an empty HEX text gives none.
  test::WriteFile(dir / "empty.bin", "");
  ASSERT_EQ(ImageOk, OpenImageFile((dir / "empty.bin").c_str(), image));
  EXPECT_EQ((Elements{{0, {}}}), ElementsOf(*image));
}

TEST(ImageInterface, SaveWritesByExtension) {
  test::TempDir dir;
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(ImageOk, CreateEmptyImage(image));
  // Each insert at index 0 pushes the earlier elements back, so the list ends up as 0x1002,
  // 0x1000, 0x2000. The byte arrays are temporaries that end with their statements, so the later
  // checks depend on the image having its own copy.
  EXPECT_EQ(ImageOk, SetImageElement(image.get(), 0, true, 0x2000, 4, Bytes{5, 6, 7, 8}.data()));
  EXPECT_EQ(ImageOk, SetImageElement(image.get(), 0, true, 0x1000, 4, Bytes{1, 2, 3, 4}.data()));
  EXPECT_EQ(ImageOk, SetImageElement(image.get(), 0, true, 0x1002, 2, Bytes{9, 9}.data()));

  // BIN: the elements back to back in list order; gaps not filled, overlaps written twice.
  ASSERT_EQ(ImageOk, SaveImageFile(image.get(), (dir / "out.BIN").c_str()));
  EXPECT_EQ(std::string("\x09\x09\x01\x02\x03\x04\x05\x06\x07\x08", 10),
            test::ReadFile(dir / "out.BIN"));

  ASSERT_EQ(ImageOk, SaveImageFile(image.get(), (dir / "out.hex").c_str()));
  EXPECT_EQ(0u, test::ReadFile(dir / "out.hex").find(":020000020000FC\r\n:02000004"));
  ASSERT_EQ(ImageOk, SaveImageFile(image.get(), (dir / "out.s19").c_str()));
  // The file begins with a 16-bit-address data record, with no S0 header in front; the highest
  // address here is 0x2003.
  EXPECT_EQ(0u, test::ReadFile(dir / "out.s19").find("S1"));

  // An unsupported extension must be refused before the file is created, so a failed save leaves
  // no empty file behind.
  for (const char* name : {"out.srec", "out.ihx", "out"}) {
    EXPECT_EQ(ImageFailed, SaveImageFile(image.get(), (dir / name).c_str())) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_EQ(ImageFailed, SaveImageFile(image.get(), (dir / "no/such/dir/out.bin").c_str()));

  std::unique_ptr<CMyImage> empty;
  ASSERT_EQ(ImageOk, CreateEmptyImage(empty));
  ASSERT_EQ(ImageOk, SaveImageFile(empty.get(), (dir / "empty.bin").c_str()));
  EXPECT_EQ("", test::ReadFile(dir / "empty.bin"));
}

// These functions return ImageOk even when the image refuses the index, so the result says nothing
// about success. A caller has to compare the index with the element count, or see that the record
// did not change.
TEST(ImageInterface, ElementAccessIsAlwaysOk) {
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(ImageOk, CreateEmptyImage(image));
  EXPECT_EQ(ImageOk, SetImageElement(image.get(), 0, true, 0x1FFF, 16, Ramp(16).data()));
  EXPECT_EQ(ImageOk, SetImageElement(image.get(), 5, true, 0, 16, Ramp(16).data()));  // refused
  int count = -1;
  EXPECT_EQ(ImageOk, GetImageElementCount(image.get(), &count));
  EXPECT_EQ(1, count);

  // Index 1 equals the count and is refused, so the preset values must survive. They differ from
  // the real element's, which makes an unwanted write show up.
  ImageElement record{0x1234, 0x56, nullptr};
  EXPECT_EQ(ImageOk, GetImageElement(image.get(), 1, &record));  // index == count
  EXPECT_EQ(0x1234u, record.Address);
  EXPECT_EQ(0x56u, record.Size);
  record = {};
  EXPECT_EQ(ImageOk, GetImageElement(image.get(), 0, &record));
  EXPECT_EQ(0x1FFFu, record.Address);
  EXPECT_EQ(16u, record.Size);
}

TEST(ImageInterface, MapOperationsNeedAMap) {
  std::unique_ptr<CMyImage> image;
  EXPECT_EQ(ImageFailed, CreateImageFromMap(nullptr, image));
  EXPECT_EQ(nullptr, image);

  DeviceMap map;
  // Four touching pages from 0x08000000 to 0x08001FFF. The fields left unset must mean selected
  // and writable, since the counts below depend on it.
  for (uint32_t i = 0; i < 4; ++i) {
    MapPage page;
    page.Address = 0x08000000 + i * 0x800;
    page.Size = 0x800;
    map.Pages.push_back(page);
  }
  map.Pages[2].Type = 6;  // not writable: kept by the map image, dropped by clipping
  map.PageCount = 4;
  ASSERT_EQ(ImageOk, CreateImageFromMap(&map, image));
  int count = 0;
  GetImageElementCount(image.get(), &count);
  EXPECT_EQ(4, count);
  for (const auto& [address, bytes] : ElementsOf(*image)) EXPECT_EQ(Bytes(0x800, 0xFF), bytes);

  EXPECT_EQ(ImageFailed, ClipImageToMap(nullptr, image.get()));
  EXPECT_EQ(4, image->ElementCount());
  // Page 2, at 0x08001000, drops out and 4 elements become 3. The first two still touch but stay
  // separate, so clipping does not merge.
  EXPECT_EQ(ImageOk, ClipImageToMap(&map, image.get()));
  EXPECT_EQ(3, image->ElementCount());
}

}  // namespace
}  // namespace varnel
