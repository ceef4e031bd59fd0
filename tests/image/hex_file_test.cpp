// Intel HEX reader and writer.
#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/image/image_test_util.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Elements;
using test::ElementsOf;
using test::Ramp;

// A row that CheckRead runs through ReadHexText. Error is compared for both outcomes, so an
// accepted text must also leave ErrorText empty; Elements counts only where Result is 1, and rows
// that expect 0 leave it as {}.
struct ReadCase {
  const char* Name;
  std::string Text;
  int Result;
  std::string Error;        // expected ErrorText
  test::Elements Elements;  // expected elements (checked on success)
};

// The text goes in with an explicit length, so it may hold a 0x1A byte. The checks are EXPECT and
// carry the row's name, so one failing row does not hide the rows after it.
void CheckRead(const ReadCase& c) {
  CMyImage image;
  EXPECT_EQ(c.Result, image.ReadHexText(c.Text.data(), c.Text.size())) << c.Name;
  EXPECT_EQ(c.Error, image.ErrorText()) << c.Name;
  // A refused text can leave the records read before the error in the image, so elements are
  // compared only after success.
  if (c.Result == 1) {
    EXPECT_EQ(c.Elements, ElementsOf(image)) << c.Name;
  }
}

// A record's bytes, checksum included, add up to 0 modulo 256: 04+00+10+00+01+02+03+04 is 0x1E,
// and 0x100 - 0x1E gives E2. A type 02 record adds its value times 16 and a type 04 record its
// value times 0x10000, so 0x1000 and 0x0001 together move offset 0x0010 to 0x20010. Touching
// records come back as one element whatever their order in the text.
TEST(HexReader, GoodFiles) {
  const std::vector<ReadCase> cases = {
      {"empty", "", 1, "", {}},
      {"blank lines only", "\r\n\n  \n", 1, "", {}},
      {"one record, end record, junk after it",
       ":0400100001020304E2\n:00000001FF\nthis is never read\n",
       1,
       "",
       {{0x10, {1, 2, 3, 4}}}},
      {"no end record", ":0400100001020304E2", 1, "", {{0x10, {1, 2, 3, 4}}}},
      {"lower-case digits",
       ":0400100001020304e2\n:020000040001f9\n:02000000abcd86\n",
       1,
       "",
       {{0x10, {1, 2, 3, 4}}, {0x10000, {0xAB, 0xCD}}}},
      {"linear address", ":020000040001F9\n:01001000559A\n", 1, "", {{0x10010, {0x55}}}},
      {"segment address", ":020000021000EC\n:01001000559A\n", 1, "", {{0x10010, {0x55}}}},
      {"segment and linear add",
       ":020000040001F9\n:020000021000EC\n:0100100055\n9A\n",
       1,
       "",
       {{0x20010, {0x55}}}},
      {"out of order records touch",
       ":020002000304F5\n:020000000102FB\n",
       1,
       "",
       {{0, {1, 2, 3, 4}}}},
      {"start records are checked and passed over",
       ":0400000300001000E9\n:0400000508000000EF\n:0100000011EE\n",
       1,
       "",
       {{0, {0x11}}}},
      {"zero-count data record adds an empty element", ":00005000B0\n", 1, "", {{0x50, {}}}},
      {"ctrl-z ends the text", ":0100000011EE\n\x1A:0100000011FF\n", 1, "", {{0, {0x11}}}},
      {"fields split by white space", ":01 0000\t00 11\nEE\n:00000001FF", 1, "", {{0, {0x11}}}},
  };
  for (const ReadCase& c : cases) CheckRead(c);
}

// The format message stands for text that cannot be a record or ends inside one, the checksum
// message for wrong digits or a wrong sum. In :FF000001ZZ the bytes before ZZ already add up to
// 0x100, so ZZ must be refused for not being digits; read as 0 it would pass. The last row splits
// its literal after \x1A because the hex escape would otherwise take in the digits that follow.
TEST(HexReader, BadFilesGiveTheMessageWithTheLineNumber) {
  const std::vector<ReadCase> cases = {
      {"bad checksum in the third record",
       ":0100000011EE\n:0100010022DC\n:0100020033CB\n",
       0,
       "FILE : line 3: Bad hexadecimal checksum!",
       {}},
      {"CR LF counts one line",
       ":0100000011EE\r\n:0100010022DC\r\n:0100020033CB\r\n",
       0,
       "FILE : line 3: Bad hexadecimal checksum!",
       {}},
      {"lone CR counts one line",
       ":0100000011EE\r\r:0100020033CB\r",
       0,
       "FILE : line 3: Bad hexadecimal checksum!",
       {}},
      {"tab where a record begins",
       ":0100000011EE\n\t:0100010022DD\n",
       0,
       "FILE : line 2: Not in Intel Hex format!",
       {}},
      {"letter where a record begins", "x", 0, "FILE : line 1: Not in Intel Hex format!", {}},
      {"record type 06", "\n:00000006FA\n", 0, "FILE : line 2: Not in Intel Hex format!", {}},
      {"end record checksum", ":00000001FE\n", 0, "FILE : line 1: Bad hexadecimal checksum!", {}},
      {"segment record checksum",
       ":020000021000ED\n",
       0,
       "FILE : line 1: Bad hexadecimal checksum!",
       {}},
      {"linear record checksum",
       ":020000040001F8\n",
       0,
       "FILE : line 1: Bad hexadecimal checksum!",
       {}},
      {"start record checksum",
       ":0400000508000000EE\n",
       0,
       "FILE : line 1: Bad hexadecimal checksum!",
       {}},
      {"no digits in a field",
       ":01000000GGEE\n",
       0,
       "FILE : line 1: Bad hexadecimal checksum!",
       {}},
      {"end record with a damaged checksum field",
       ":FF000001ZZ",
       0,
       "FILE : line 1: Bad hexadecimal checksum!",
       {}},
      {"cut short in the data",
       "\n:10000000010203",
       0,
       "FILE : line 2: Not in Intel Hex format!",
       {}},
      {"cut short after the colon", ":", 0, "FILE : line 1: Not in Intel Hex format!", {}},
      {"cut short in the checksum",
       ":0100000011E",
       0,
       "FILE : line 1: Not in Intel Hex format!",
       {}},
      {"ctrl-z cuts a record short",
       ":01000000\x1A"
       "11EE\n",
       0,
       "FILE : line 1: Not in Intel Hex format!",
       {}},
  };
  for (const ReadCase& c : cases) CheckRead(c);
}

// The third record ends before its data, so the read fails after two good ones. They remain in
// file order, 0x10 before 0x00, because sorting belongs to a successful read.
TEST(HexReader, ElementsBeforeAnErrorStayUnsorted) {
  CMyImage image;
  const std::string text = ":0100100011DE\n:0100000022DD\n:01002000\n";
  EXPECT_EQ(0, image.ReadHexText(text.data(), text.size()));
  EXPECT_EQ((Elements{{0x10, {0x11}}, {0x00, {0x22}}}), ElementsOf(image));
}

TEST(HexReader, LineNumberWrapsAfter65535) {
  // 65536 blank lines put the bad record on line 65537, which the 16-bit count shows as 1.
  std::string text(65536, '\n');
  text += "?";
  CMyImage image;
  EXPECT_EQ(0, image.ReadHexText(text.data(), text.size()));
  EXPECT_STREQ("FILE : line 1: Not in Intel Hex format!", image.ErrorText());
}

// A file that cannot be opened gives 0 with an empty ErrorText, unlike bad content, whose message
// names a line. A caller that shows only ErrorText would show nothing here.
TEST(HexReader, MissingFileFailsWithoutMessage) {
  test::TempDir dir;
  CMyImage image;
  EXPECT_EQ(0, image.ReadHexFile((dir / "none.hex").c_str()));
  EXPECT_STREQ("", image.ErrorText());
}

TEST(HexReader, FileReaderMatchesTextReaderAcrossChunkBoundaries) {
  // A file larger than the reader's chunk, with records that straddle chunk ends.
  std::string text;
  Bytes expected;
  uint32_t address = 0;
  // The break below ends the loop long before 60000: 32 records carry 1+2+...+32 = 528 bytes, so
  // after 3968 records address is 65472, just above the limit of 65471. The text is then 182528
  // characters long.
  for (int r = 0; r < 60000; ++r) {
    const uint32_t n = 1 + static_cast<uint32_t>(r % 32);
    uint32_t sum = n + (address >> 8) + address;
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X00", n, address & 0xFFFF);
    text += head;
    for (uint32_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(r * 3 + i);
      expected.push_back(b);
      sum += b;
      std::snprintf(head, sizeof head, "%02x", b);
      text += head;
    }
    // The outer mask matters when the low byte of sum is 0: 0x100 - 0 is 0x100, which %02X would
    // print as three digits. For r = 1 the sum is 2+0+1+3+4 = 0x0A and the checksum F6.
    std::snprintf(head, sizeof head, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += head;
    address += n;
    // A record adds at most 32 bytes, so stopping here keeps each address within 16 bits and the
    // text needs no extended address record.
    if (address > 0xFFFF - 64) break;
  }
  test::TempDir dir;
  test::WriteFile(dir / "big.hex", text);
  CMyImage fromFile, fromText;
  ASSERT_EQ(1, fromFile.ReadHexFile((dir / "big.hex").c_str())) << fromFile.ErrorText();
  ASSERT_EQ(1, fromText.ReadHexText(text.data(), text.size())) << fromText.ErrorText();
  EXPECT_EQ((Elements{{0, expected}}), ElementsOf(fromFile));
  EXPECT_EQ(ElementsOf(fromText), ElementsOf(fromFile));
}

// Each block opens with a segment record of 0, which cancels any earlier segment, and a linear
// record with the upper 16 address bits. Data records hold up to 32 bytes, so 40 bytes become 32
// at 0x0000 and 8 at 0x0020. The 6 bytes at 0x1FFFC split after 4, where the upper half changes
// from 0x0001 to 0x0002.
TEST(HexWriter, ExactOutput) {
  struct Case {
    const char* Name;
    test::Elements Elements;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"empty image: the end record only", {}, ":00000001FF\r\n"},
      {"zero-size element writes no lines", {{0x1234, {}}}, ":00000001FF\r\n"},
      {"40 bytes at 0x10000",
       {{0x10000, Ramp(40)}},
       ":020000020000FC\r\n:020000040001F9\r\n"
       ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0\r\n"
       ":080020002021222324252627BC\r\n:00000001FF\r\n"},
      {"crossing a 64 KB boundary starts a new block",
       {{0x1FFFC, Bytes{1, 2, 3, 4, 5, 6}}},
       ":020000020000FC\r\n:020000040001F9\r\n:04FFFC0001020304F7\r\n"
       ":020000020000FC\r\n:020000040002F8\r\n:020000000506F3\r\n:00000001FF\r\n"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    CMyImage image;
    for (const auto& [address, bytes] : c.Elements) {
      ASSERT_EQ(1, image.SetElement(image.ElementCount(), true, address,
                                    static_cast<uint32_t>(bytes.size()), bytes.data()));
    }
    ASSERT_EQ(1, image.WriteHexFile((dir / "out.hex").c_str())) << c.Name;
    EXPECT_EQ(c.Text, test::ReadFile(dir / "out.hex")) << c.Name;
  }
}

TEST(HexWriter, BlocksOf256RecordsAndRoundTrip) {
  // 0x2001 bytes: one block of 256 records of 32 bytes, then a block with one record of 1 byte.
  CMyImage image;
  const Bytes bytes = Ramp(0x2001, 7);
  ASSERT_EQ(1, image.SetElement(0, true, 0x08000000, 0x2001, bytes.data()));
  test::TempDir dir;
  ASSERT_EQ(1, image.WriteHexFile((dir / "out.hex").c_str()));
  const std::string text = test::ReadFile(dir / "out.hex");
  size_t lines = 0, linear = 0;
  for (size_t at = text.find(":02000004"); at != std::string::npos;
       at = text.find(":02000004", at + 1)) {
    ++linear;
  }
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(2u, linear);
  // Two blocks with two address records each, 257 data records (0x2001 = 256 * 32 + 1) and the end
  // record make 262 lines.
  EXPECT_EQ(2u * 2 + 257 + 1, lines);
  // The second block repeats the same upper half, 0x0800, because the record count and not a 64 KB
  // boundary started it.
  EXPECT_NE(std::string::npos, text.find(":020000020000FC\r\n:020000040800F2\r\n:01200000"));

  CMyImage back;
  ASSERT_EQ(1, back.ReadHexFile((dir / "out.hex").c_str())) << back.ErrorText();
  EXPECT_EQ((Elements{{0x08000000, bytes}}), ElementsOf(back));
}

// The elements are ascending and do not touch, so the reader's sort and merge gives back the same
// list. The first two cross a 64 KB boundary, the second after 0x1F bytes at 0x08020000, and the
// last ends exactly at the top of the 32-bit space.
TEST(HexWriter, RoundTripOfUnalignedAndHighElements) {
  const Elements elements = {
      {0x0000FFF0, Ramp(0x30, 1)}, {0x0801FFE1, Ramp(0x123, 2)}, {0xFFFFFFE0, Ramp(0x20, 3)}};
  CMyImage image;
  for (const auto& [address, bytes] : elements) {
    ASSERT_EQ(1, image.SetElement(image.ElementCount(), true, address,
                                  static_cast<uint32_t>(bytes.size()), bytes.data()));
  }
  test::TempDir dir;
  ASSERT_EQ(1, image.WriteHexFile((dir / "out.hex").c_str()));
  CMyImage back;
  ASSERT_EQ(1, back.ReadHexFile((dir / "out.hex").c_str())) << back.ErrorText();
  EXPECT_EQ(elements, ElementsOf(back));
}

TEST(HexWriter, UncreatableFileFails) {
  test::TempDir dir;
  CMyImage image;
  EXPECT_EQ(0, image.WriteHexFile((dir / "no/such/folder.hex").c_str()));
}

// /dev/full can be opened, but writes to it fail for lack of space. So little text may sit in a
// buffer until it is flushed or closed, so a writer has to include those steps in its result.
TEST(HexWriter, FullDeviceFailsInsteadOfReportingSuccess) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CMyImage image;
  const Bytes bytes = Ramp(64);
  ASSERT_EQ(1, image.SetElement(0, true, 0, 64, bytes.data()));
  EXPECT_EQ(0, image.WriteHexFile("/dev/full"));
  EXPECT_EQ(0, image.WriteS19File("/dev/full"));
}

}  // namespace
}  // namespace varnel
