// Motorola S-record reader and writer.
#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/image/image_test_util.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Elements;
using test::ElementsOf;
using test::Ramp;

// Holds the S-record reader and writer to exact results on short literal inputs. Reader cases go
// through CheckRead, which parses text from memory and compares the result code, the error text
// and, on success, the elements. Writer cases build an image element by element and write it to a
// temporary file, then either compare the whole text or count its lines and read it back.
struct ReadCase {
  const char* Name;
  std::string Text;
  int Result;
  std::string Error;
  test::Elements Elements;
};

void CheckRead(const ReadCase& c) {
  CMyImage image;
  EXPECT_EQ(c.Result, image.ReadS19Text(c.Text.data(), c.Text.size())) << c.Name;
  EXPECT_EQ(c.Error, image.ErrorText()) << c.Name;
  // After a failed read the elements are not looked at, so the bad cases leave theirs empty.
  if (c.Result == 1) {
    EXPECT_EQ(c.Elements, ElementsOf(image)) << c.Name;
  }
}

// The count byte covers address, data and checksum, and the checksum is the complement of the
// sum's low byte: in S10510040506DB, 05+10+04+05+06 = 0x24, which gives DB. In the second case the
// record at 0x1004 comes before the four bytes at 0x1000; because they touch, one element of six
// bytes is expected.
TEST(S19Reader, GoodFiles) {
  const std::vector<ReadCase> cases = {
      {"empty", "", 1, "", {}},
      {"header, touching S1 records out of order, S9",
       "S00600004844521B\r\nS10510040506DB\r\nS107100001020304DE\r\nS9030000FC\r\n",
       1,
       "",
       {{0x1000, {1, 2, 3, 4, 5, 6}}}},
      {"header checksum is not tested",
       "S006000048445200\nS10510040506DB\n",
       1,
       "",
       {{0x1004, {5, 6}}}},
      {"S2 and S3 records, S8 end",
       "S206123456AABBF8\nS3080800000011223389\nS8041234565F\n",
       1,
       "",
       {{0x123456, {0xAA, 0xBB}}, {0x08000000, {0x11, 0x22, 0x33}}}},
      {"S3 records, S7 end, nothing after it is read",
       "S3060800000344AA\nS3080800000011223389\nS70508000000F2\nS4 garbage\n",
       1,
       "",
       {{0x08000000, {0x11, 0x22, 0x33, 0x44}}}},
      {"S9 with a 6-digit address",
       "S10510040506DB\nS9041234565F\nS1xx\n",
       1,
       "",
       {{0x1004, {5, 6}}}},
      {"S5 record count is passed over", "S10510040506DB\nS5030003F9\n", 1, "", {{0x1004, {5, 6}}}},
      {"no end record", "S10510040506DB", 1, "", {{0x1004, {5, 6}}}},
      {"lower-case digits", "S1050010abcd72\n", 1, "", {{0x10, {0xAB, 0xCD}}}},
      {"S1 without data adds an empty element", "S1032000DC\n", 1, "", {{0x2000, {}}}},
      {"ctrl-z ends the text", "S10510040506DB\n\x1AS1 broken", 1, "", {{0x1004, {5, 6}}}},
      // A header is read without tests: a count longer than its bytes, or no count at all,
      // ends it where the digits end, and the next record is read.
      {"header count longer than the header",
       "S00F0000484452\nS10510040506DB\n",
       1,
       "",
       {{0x1004, {5, 6}}}},
      {"header without a count", "S0\nS10510040506DB\n", 1, "", {{0x1004, {5, 6}}}},
  };
  for (const ReadCase& c : cases) CheckRead(c);
}

// Blank lines count towards the line number. A data record's count must at least cover its address
// and checksum, so 2 is too small for S1 and 4 for S3. The end records differ: S9 takes 3 or 4, S8
// takes 4 and S7 takes 5. Characters that are not hex digits inside a data field surface as a
// checksum error, not a format error.
TEST(S19Reader, BadFilesGiveTheMessageWithTheLineNumber) {
  const std::vector<ReadCase> cases = {
      {"checksum in the third record",
       "S10510040506DB\nS10510040506DB\nS10510040506DC\n",
       0,
       "FILE : line 3: Checksum error!",
       {}},
      {"CR LF counts one line",
       "S10510040506DB\r\n\r\nS10510040506DC\r\n",
       0,
       "FILE : line 3: Checksum error!",
       {}},
      {"S9 byte count 5", "S905000000000FA\n", 0, "FILE : line 1: S9 line 'byte count' error!", {}},
      {"S8 byte count 3", "\nS8030000FC\n", 0, "FILE : line 2: S8 line 'byte count' error!", {}},
      {"S7 byte count 4", "S704000000FB\n", 0, "FILE : line 1: S7 line 'byte count' error!", {}},
      {"S5 byte count 4", "S504000000FB\n", 0, "FILE : line 1: S5 line 'byte count' error!", {}},
      {"S5 checksum", "S5030003F8\n", 0, "FILE : line 1: Checksum error!", {}},
      {"S9 checksum", "S9030000FD\n", 0, "FILE : line 1: Checksum error!", {}},
      {"S4 record", "S4030000FC\n", 0, "FILE : line 1: Not in Motorola S19 format!", {}},
      {"S6 record", "S6030000FC\n", 0, "FILE : line 1: Not in Motorola S19 format!", {}},
      {"lower-case s", "s10510040506DB\n", 0, "FILE : line 1: Not in Motorola S19 format!", {}},
      {"colon where a record begins",
       "\n\n:00000001FF\n",
       0,
       "FILE : line 3: Not in Motorola S19 format!",
       {}},
      {"S1 count below address and checksum",
       "S1021000ED\n",
       0,
       "FILE : line 1: Not in Motorola S19 format!",
       {}},
      {"S3 count below address and checksum",
       "S3040800000000F3\n",
       0,
       "FILE : line 1: Not in Motorola S19 format!",
       {}},
      {"cut short in the data",
       "S10510040506",
       0,
       "FILE : line 1: Not in Motorola S19 format!",
       {}},
      {"cut short after the S", "S", 0, "FILE : line 1: Not in Motorola S19 format!", {}},
      {"no digits in a field", "S105100405QQDB\n", 0, "FILE : line 1: Checksum error!", {}},
  };
  for (const ReadCase& c : cases) CheckRead(c);
}

// The highest address that holds a byte sets the record type for the whole file. One byte at
// 0xFFFF still fits S1 and S9; a second byte reaches 0x10000 and turns the file into S2 and S8.
// The empty element at 0x1000000 would force S3 if it counted, yet S1 is expected.
TEST(S19Writer, ExactOutput) {
  struct Case {
    const char* Name;
    test::Elements Elements;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"empty image: the end record only", {}, "S9030000FC\r\n"},
      {"four bytes at 0x1000", {{0x1000, {1, 2, 3, 4}}}, "S107100001020304DE\r\nS9030000FC\r\n"},
      {"highest address 0xFFFF", {{0xFFFF, {0x5A}}}, "S104FFFF5AA3\r\nS9030000FC\r\n"},
      {"highest address 0x10000", {{0xFFFF, {0x5A, 0xA5}}}, "S20600FFFF5AA5FC\r\nS804000000FB\r\n"},
      {"highest address 0x1000000",
       {{0x1000000, {0x77}}},
       "S306010000007781\r\nS70500000000FA\r\n"},
      {"zero-size element neither writes nor counts",
       {{0x1000000, {}}, {0x10, {0x01}}},
       "S104001001EA\r\nS9030000FC\r\n"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    CMyImage image;
    for (const auto& [address, bytes] : c.Elements) {
      // The current count as index appends the element. An empty vector may give a null data(),
      // and with size 0 the call must still return 1.
      ASSERT_EQ(1, image.SetElement(image.ElementCount(), true, address,
                                    static_cast<uint32_t>(bytes.size()), bytes.data()));
    }
    ASSERT_EQ(1, image.WriteS19File((dir / "out.s19").c_str())) << c.Name;
    EXPECT_EQ(c.Text, test::ReadFile(dir / "out.s19")) << c.Name;
  }
}

TEST(S19Writer, Records32BytesAndRoundTrip) {
  struct Case {
    test::Elements Elements;
    // Data records only; the end record is added in the line check.
    size_t Records;
  };
  // Each element starts its own records: 100 bytes make 3 full ones and one of 4, and 0x801 bytes
  // make 64 full ones and one of a single byte. The last element ends exactly at 0xFFFFFFFF, where
  // the address one past the end no longer fits 32 bits.
  const std::vector<Case> cases = {
      {{{0x100, Ramp(33)}}, 2},  // 32 + 1
      {{{0x8000, Ramp(100, 1)}, {0x20000, Ramp(64, 2)}}, 4 + 2},
      {{{0x08000000, Ramp(0x801, 3)}, {0xFFFFFFF0, Ramp(16, 4)}}, 65 + 1},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    CMyImage image;
    for (const auto& [address, bytes] : c.Elements) {
      ASSERT_EQ(1, image.SetElement(image.ElementCount(), true, address,
                                    static_cast<uint32_t>(bytes.size()), bytes.data()));
    }
    ASSERT_EQ(1, image.WriteS19File((dir / "out.s19").c_str()));
    const std::string text = test::ReadFile(dir / "out.s19");
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(c.Records + 1, lines) << text;
    CMyImage back;
    ASSERT_EQ(1, back.ReadS19File((dir / "out.s19").c_str())) << back.ErrorText();
    // The reader must join the 32-byte records back into the original elements. A mistake shared
    // by reader and writer would pass here; the literal texts in ExactOutput do not depend on the
    // reader.
    EXPECT_EQ(c.Elements, ElementsOf(back));
  }
}

}  // namespace
}  // namespace varnel
