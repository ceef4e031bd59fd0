// The image model: element access, appending, sorting and merging, clipping to a device map.
#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/image/image_test_util.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Elements;
using test::ElementsOf;
using test::Page;
using test::Ramp;

// PageCount is taken before the move, because pages has no dependable size once its contents have
// moved into m.
DeviceMap Map(std::vector<MapPage> pages) {
  DeviceMap m;
  m.PageCount = static_cast<uint32_t>(pages.size());
  m.Pages = std::move(pages);
  return m;
}

// An insert accepts indexes 0 to count, a replace only 0 to count - 1. A refused call changes
// nothing: after the three refusals with count 3 the list is still 0x1000, 0x2000, 0x3000.
TEST(ImageModel, SetElementInsertsReplacesAndRefusesOutOfRange) {
  CMyImage image;
  const Bytes a = Ramp(4, 0x10), b = Ramp(2, 0x20), c = Ramp(3, 0x30);
  EXPECT_EQ(1, image.SetElement(0, true, 0x2000, 4, a.data()));
  EXPECT_EQ(1, image.SetElement(0, true, 0x1000, 2, b.data()));   // in front
  EXPECT_EQ(1, image.SetElement(2, true, 0x3000, 3, c.data()));   // index == count appends
  EXPECT_EQ(0, image.SetElement(4, true, 0x4000, 3, c.data()));   // count + 1
  EXPECT_EQ(0, image.SetElement(-1, true, 0x4000, 3, c.data()));  // negative is out of range
  EXPECT_EQ(0, image.SetElement(3, false, 0x4000, 3, c.data()));  // replace at count
  EXPECT_EQ((Elements{{0x1000, b}, {0x2000, a}, {0x3000, c}}), ElementsOf(image));

  // Replacing keeps the position and does not sort: 0x8000 now stands before 0x3000. The element
  // shrinks from 4 bytes to 3.
  EXPECT_EQ(1, image.SetElement(1, false, 0x8000, 3, c.data()));  // replace resizes
  EXPECT_EQ((Elements{{0x1000, b}, {0x8000, c}, {0x3000, c}}), ElementsOf(image));
}

// The caller owns the buffer. A first call with Data null returns the address and size, the caller
// allocates that many bytes, and a second call fills them. The size has to come from the first
// call, since the copy is as long as the element.
TEST(ImageModel, GetElementInTwoStepsAndLeavesRecordOnRefusal) {
  CMyImage image;
  const Bytes a = Ramp(16, 1);
  ASSERT_EQ(1, image.SetElement(0, true, 0x1FFF, 16, a.data()));

  ImageElement e;
  ASSERT_EQ(1, image.GetElement(0, &e));  // Data null: address and size only
  EXPECT_EQ(0x1FFFu, e.Address);
  EXPECT_EQ(16u, e.Size);
  Bytes buffer(e.Size);
  e.Data = buffer.data();
  ASSERT_EQ(1, image.GetElement(0, &e));
  EXPECT_EQ(a, buffer);

  // Neither an index equal to the count nor a negative one may touch the record, and a null record
  // is refused instead of being written through.
  ImageElement untouched{0xAAAA, 0x55, nullptr};
  EXPECT_EQ(0, image.GetElement(1, &untouched));
  EXPECT_EQ(0, image.GetElement(-1, &untouched));
  EXPECT_EQ(0, image.GetElement(0, nullptr));
  EXPECT_EQ(0xAAAAu, untouched.Address);
  EXPECT_EQ(0x55u, untouched.Size);
}

TEST(ImageModel, ZeroSizeElementStaysAndCopiesNothing) {
  CMyImage image;
  ASSERT_EQ(1, image.SetElement(0, true, 0x500, 0, nullptr));
  uint8_t guard = 0x77;
  // Size goes in as 99 and must come back as 0: it is an output, not the buffer's capacity. The
  // guard byte shows that nothing was copied to Data.
  ImageElement e{0, 99, &guard};
  ASSERT_EQ(1, image.GetElement(0, &e));
  EXPECT_EQ(0x500u, e.Address);
  EXPECT_EQ(0u, e.Size);
  EXPECT_EQ(0x77, guard);
  // Merging does not discard an element for being empty.
  image.SortAndMerge();
  EXPECT_EQ(1, image.ElementCount());
}

// Data is joined on only when its address equals the last element's address plus size. 0x104 is
// 0x100 + 4 and joins. 0x108 would continue the first element, but the last one ends at 0x204, so
// it starts a new one.
TEST(ImageModel, AppendDataGrowsOnlyTheLastElement) {
  CMyImage image;
  const Bytes a = Ramp(4, 0), b = Ramp(4, 4), c = Ramp(4, 8);
  image.AppendData(0x100, 4, a.data());
  image.AppendData(0x104, 4, b.data());  // continues the last: grows it
  image.AppendData(0x200, 4, c.data());  // a gap: new element
  image.AppendData(0x108, 4, c.data());  // continues an earlier element: new element
  image.AppendData(0x10A, 4, c.data());  // overlaps the last: new element
  EXPECT_EQ((Elements{{0x100, Ramp(8)}, {0x200, c}, {0x108, c}, {0x10A, c}}), ElementsOf(image));
}

// Only 4 of the 8 bytes fit below the top, so the run is split and the rest starts an element at
// 0. That element is then the last, and with 4 bytes it ends at 0x4, where the next call joins it.
TEST(ImageModel, AppendDataPastTheTopOfTheAddressSpaceContinuesAtZero) {
  CMyImage image;
  const Bytes a = Ramp(8);
  image.AppendData(0xFFFFFFFC, 8, a.data());
  image.AppendData(0x4, 2, a.data());  // continues the wrapped part
  EXPECT_EQ((Elements{{0xFFFFFFFC, Ramp(4)}, {0, Bytes{4, 5, 6, 7, 0, 1}}}), ElementsOf(image));
  // In 32 bits, 0xFFFFFFFC + 4 is 0, the address of the other element. The merge must not take
  // this wrapped end for a touching neighbour.
  image.SortAndMerge();  // the top element does not touch the one at 0
  EXPECT_EQ(2, image.ElementCount());
}

// Elements merge only when one ends exactly where the next begins. 0x100 + 32 is 0x120, past
// 0x110, so overlapping elements stay two and neither loses bytes. The inputs are ordered so that
// no piece continues the one before it; otherwise AppendData would join them and SortAndMerge
// would have less to do.
TEST(ImageModel, SortAndMergeCases) {
  struct Case {
    const char* Name;
    std::vector<std::pair<uint32_t, uint32_t>> In;  // address, size (bytes: a ramp from address)
    std::vector<std::pair<uint32_t, uint32_t>> Out;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"touching out of order", {{0x110, 16}, {0x100, 16}}, {{0x100, 32}}},
      {"overlapping stay apart", {{0x100, 32}, {0x110, 32}}, {{0x100, 32}, {0x110, 32}}},
      {"same address stays two", {{0x100, 8}, {0x100, 8}}, {{0x100, 8}, {0x100, 8}}},
      {"chain collapses into first",
       {{0x30, 16}, {0x20, 16}, {0x10, 16}, {0x0, 16}, {0x80, 1}},
       {{0x0, 64}, {0x80, 1}}},
      {"top of the space", {{0xFFFFFFF0, 16}, {0xFFFFFFE0, 16}}, {{0xFFFFFFE0, 32}}},
  };
  for (const Case& c : cases) {
    CMyImage image;
    for (const auto& [address, size] : c.In) {
      Bytes b(size);
      // Each byte is derived from its own address, so a merge that joins pieces in the wrong order
      // fails on the contents even if address and size are right.
      for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(address + i);
      image.AppendData(address, size, b.data());
    }
    image.SortAndMerge();
    Elements expected;
    for (const auto& [address, size] : c.Out) {
      Bytes b(size);
      for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(address + i);
      expected.emplace_back(address, b);
    }
    EXPECT_EQ(expected, ElementsOf(image)) << c.Name;
  }
}

TEST(ImageModel, LongReversedChainMergesIntoOneElement) {
  // 20000 touching 16-byte runs in reverse order: one element, bytes in address order.
  CMyImage image;
  const uint32_t runs = 20000;
  // The test comes before the decrement, so the body sees 19999 down to 0 and the unsigned counter
  // does not wrap inside it.
  for (uint32_t r = runs; r-- > 0;) {
    Bytes b(16);
    for (uint32_t i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>((r * 16 + i) * 7);
    image.AppendData(0x08000000 + r * 16, 16, b.data());
  }
  image.SortAndMerge();
  ASSERT_EQ(1, image.ElementCount());
  const CMyImage::View v = image.ElementView(0);
  ASSERT_EQ(runs * 16, v.Size);
  // ASSERT stops at the first wrong byte; EXPECT could print up to 320000 failures.
  for (uint32_t i = 0; i < v.Size; ++i) ASSERT_EQ(static_cast<uint8_t>(i * 7), v.Data[i]) << i;
}

// Elements follow the page table: it is not sorted, a repeated address gives a second element, and
// a page of type 0 is filled too. Only the unselected page at 0x1000 is left out.
TEST(ImageModel, FromMapGivesOneFilledElementPerSelectedPage) {
  const DeviceMap map =
      Map({Page(0x0800, 4), Page(0x0000, 2, 0, true), Page(0x1000, 4, 7, false), Page(0x0800, 3)});
  CMyImage image(map);
  EXPECT_EQ(
      (Elements{{0x0800, Bytes(4, 0xFF)}, {0x0000, Bytes(2, 0xFF)}, {0x0800, Bytes(3, 0xFF)}}),
      ElementsOf(image));
  EXPECT_EQ(0, CMyImage(Map({})).ElementCount());
  EXPECT_EQ(0, CMyImage(Map({Page(0, 4, 7, false)})).ElementCount());
}

// Each page that is both selected and writable cuts its own piece out of an element. 0x1F00 to
// 0x20FF gives 0x100 bytes from the page ending at 0x1FFF and 0x100 from the next, left unmerged.
// With overlapping pages, 0x1080 to 0x10FF appears in both pieces. For the page at 0xFFFFFF00 the
// end is 2^32; held in 32 bits it would be 0 and the page would seem to contain nothing.
TEST(ImageModel, ClipToMapCases) {
  struct Case {
    const char* Name;
    std::vector<MapPage> Pages;
    std::vector<std::pair<uint32_t, uint32_t>> In;  // address, size; bytes are address & 0xFF
    std::vector<std::pair<uint32_t, uint32_t>> Out;
  };
  const std::vector<Case> cases = {
      {"across two pages",
       {Page(0x1000, 0x800), Page(0x1800, 0x800), Page(0x2000, 0x800)},
       {{0x1F00, 0x200}},
       {{0x1F00, 0x100}, {0x2000, 0x100}}},
      {"page not writable or not selected drops bytes",
       {Page(0x1000, 0x100, 6), Page(0x1100, 0x100, 7, false), Page(0x1200, 0x100)},
       {{0x1000, 0x300}},
       {{0x1200, 0x100}}},
      {"pieces follow the page table order",
       {Page(0x2000, 0x100), Page(0x1000, 0x100)},
       {{0x1000, 0x1100}},
       {{0x2000, 0x100}, {0x1000, 0x100}}},
      {"overlapping pages share bytes",
       {Page(0x1000, 0x100), Page(0x1080, 0x100)},
       {{0x1000, 0x200}},
       {{0x1000, 0x100}, {0x1080, 0x100}}},
      {"element in no page disappears",
       {Page(0x1000, 0x100)},
       {{0x3000, 0x10}, {0x1010, 0x10}},
       {{0x1010, 0x10}}},
      {"top of the space", {Page(0xFFFFFF00, 0x100)}, {{0xFFFFFFF0, 0x10}}, {{0xFFFFFFF0, 0x10}}},
      {"empty image", {Page(0x1000, 0x100)}, {}, {}},
  };
  for (const Case& c : cases) {
    CMyImage image;
    for (const auto& [address, size] : c.In) {
      Bytes b(size);
      for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(address + i);
      ASSERT_EQ(1, image.SetElement(image.ElementCount(), true, address, size, b.data()));
    }
    // The result is 1 even for an empty image, so it does not tell whether any bytes were kept.
    EXPECT_EQ(1, image.ClipToMap(Map(c.Pages))) << c.Name;
    Elements expected;
    for (const auto& [address, size] : c.Out) {
      Bytes b(size);
      for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(address + i);
      expected.emplace_back(address, b);
    }
    EXPECT_EQ(expected, ElementsOf(image)) << c.Name;
  }
}

// The constructor reads the file itself and has no result to return, so IsValid must be asked
// before the image is used. After a failed read the operations below return 0, and saving creates
// no file, so a half-read image cannot reach the disk.
TEST(ImageModel, InvalidImageRefusesEveryOperation) {
  test::TempDir dir;
  test::WriteFile(dir / "bad.hex", ":0100000001FE\n:02000000\n");  // a good record, then damage
  CMyImage image(dir / "bad.hex");
  ASSERT_FALSE(image.IsValid());
  const Bytes a = Ramp(4);
  ImageElement e{};
  EXPECT_EQ(0, image.SetElement(0, true, 0, 4, a.data()));
  EXPECT_EQ(0, image.GetElement(0, &e));
  EXPECT_EQ(0, image.ClipToMap(Map({Page(0, 0x100)})));
  EXPECT_EQ(0, image.SaveToFile((dir / "out.bin").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The raw file of a span: elements where they lie in any order, 0xFF between, a later element
// over an earlier one where they overlap.
TEST(BinSpan, RunsAndGapsLandWhereTheirAddressesSay) {
  struct Piece {
    uint32_t Address;
    std::string Bytes;
  };
  // High is exclusive: 0x10 to 0x14 covers 4 bytes.
  struct Case {
    const char* Name;
    std::vector<Piece> Pieces;
    uint64_t Low, High;
    std::string Expected;
  };
  // The literals are split after \xFF because c and d are hex digits and would become part of the
  // escape. In the wide gap, 0x30000 filler bytes lie between address 0 and 0x30001. In the
  // overlap, "bb" covers 0x11 and 0x12 of "aaaa", giving "abba".
  const Case cases[] = {
      {"one run", {{0x10, "abcd"}}, 0x10, 0x14, "abcd"},
      {"a gap",
       {{0x10, "ab"}, {0x14, "cd"}},
       0x10,
       0x16,
       "ab\xFF\xFF"
       "cd"},
      {"out of order",
       {{0x14, "cd"}, {0x10, "ab"}},
       0x10,
       0x16,
       "ab\xFF\xFF"
       "cd"},
      {"a gap wider than one buffer",
       {{0, "a"}, {0x30001, "b"}},
       0,
       0x30002,
       "a" + std::string(0x30000, '\xFF') + "b"},
      {"overlap: the later wins", {{0x10, "aaaa"}, {0x11, "bb"}}, 0x10, 0x14, "abba"},
      {"nothing", {}, 0, 0, ""},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    CMyImage image;
    int index = 0;
    for (const Piece& p : c.Pieces) {
      image.SetElement(index++, true, p.Address, static_cast<uint32_t>(p.Bytes.size()),
                       reinterpret_cast<const uint8_t*>(p.Bytes.data()));
    }
    // The rows share one file name, so each write must replace the old content: the last row
    // expects an empty file where the row before left 4 bytes.
    const std::string file = (dir.Path() / "span.bin").string();
    ASSERT_TRUE(WriteBinSpan(image, file.c_str(), c.Low, c.High)) << c.Name;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which reach 196610
    // bytes in the wide-gap row.
    EXPECT_TRUE(test::ReadFile(file) == c.Expected) << c.Name;
  }
  // A file that cannot be created is a failure even when the span is empty and there is nothing to
  // write.
  EXPECT_FALSE(WriteBinSpan(CMyImage(), (dir.Path() / "no" / "such.bin").string().c_str(), 0, 0));
}

}  // namespace
}  // namespace varnel
