// The words of the option language, the conversions of their values and the progress figures.
#include <gtest/gtest.h>

#include "engine/loader.h"
#include "engine/run.h"

namespace varnel {
namespace {

TEST(Words, ExactlyTheTwelveCommandWords) {
  // Each word is put to both classifiers, so a word taken for a command and an option at once
  // fails here.
  for (const char* word :
       {"-?", "-c", "-i", "-e", "-u", "-d", "-v", "-p", "-r", "-o", "-Rts", "-Dtr", "-Cmp"}) {
    EXPECT_TRUE(IsCommandWord(word)) << word;
    EXPECT_FALSE(IsOptionWord(word)) << word;
  }
  // Near misses: the whole word has to match with its case, so "-rts", "-CMP" and "-Rts " with its
  // trailing blank are refused, and so are a lone dash and the empty word.
  for (const char* word : {"-rts", "-C", "c", "--c", "-", "", "-Rts ", "-x", "-cmp", "-CMP"}) {
    EXPECT_FALSE(IsCommandWord(word)) << word;
  }
}

TEST(Words, ExactlyTheOptionWordsWithTheCapitalDataKeys) {
  const char* options[] = {"--pn",   "--br",   "--db",   "--pr",   "--sb",    "--ec",    "--co",
                           "--to",   "--lcs",  "--all",  "--sec",  "--a",     "--s",     "--fn",
                           "--v",    "--o",    "--erp",  "--drp",  "--ewp",   "--dwp",   "--get",
                           "--set",  "--vals", "--RDP",  "--User", "--Data0", "--Data1", "--WRP0",
                           "--WRP1", "--WRP2", "--WRP3", "--Hi",   "--Lo",    "--wait",  "--len"};
  // Pins the length of the table above, so a word added or dropped there has to be counted again.
  EXPECT_EQ(std::size(options), 35u);
  for (const char* word : options) {
    EXPECT_TRUE(IsOptionWord(word)) << word;
    EXPECT_FALSE(IsCommandWord(word)) << word;
  }
  // The data keys count only in their capital spelling, and an option needs both dashes and a
  // name: "-pn" and a bare "--" are refused.
  for (const char* word : {"--data0", "--data1", "--hi", "--rdp", "--user", "--PN", "-pn", "--"}) {
    EXPECT_FALSE(IsOptionWord(word)) << word;
  }
}

TEST(Words, ValueParsersFallBackToTheirDefaults) {
  // Each word goes through all three parsers, so a row also shows the fallbacks. An unknown parity
  // gives 2, the same as EVEN, while echo falls back to 0 and the switch to false: "ECHO" reads as
  // parity 2, echo 1, off.
  struct Case {
    const char* Word;
    int Parity, Echo;
    bool OnOff;
  } cases[] = {{"NONE", 0, 0, false}, {"ODD", 1, 0, false},  {"EVEN", 2, 0, false},
               {"none", 2, 0, false}, {"ECHO", 2, 1, false}, {"LISTEN", 2, 2, false},
               {"echo", 2, 0, false}, {"ON", 2, 0, true},    {"on", 2, 0, false},
               {"OFF", 2, 0, false},  {"", 2, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseParity(c.Word), c.Parity) << c.Word;
    EXPECT_EQ(ParseEchoMode(c.Word), c.Echo) << c.Word;
    EXPECT_EQ(ParseOnOff(c.Word), c.OnOff) << c.Word;
  }
}

TEST(Words, NumbersConvertAsTheCLibraryDoes) {
  // Leading blanks are skipped and the conversion stops at the first character that is no digit,
  // so "  42x" gives 42. A word without digits gives 0 and no error.
  EXPECT_EQ(engine::DecimalValue("  42x"), 42);
  EXPECT_EQ(engine::DecimalValue("-1"), -1);
  EXPECT_EQ(engine::DecimalValue("abc"), 0);
  EXPECT_DOUBLE_EQ(engine::FloatValue("1.5"), 1.5);
  EXPECT_EQ(engine::HexValue("0x08000000"), 0x08000000u);
  EXPECT_EQ(engine::HexValue("1AB"), 0x1ABu);
  EXPECT_EQ(engine::HexValue("zz"), 0u);
  // A 32-bit strtoul: beyond 32 bits the value saturates, it never keeps the low 32 bits.
  EXPECT_EQ(engine::HexValue("108000000"), 0xFFFFFFFFu);
  EXPECT_EQ(engine::HexValue("FFFFFFFF00"), 0xFFFFFFFFu);
  // The sign is accepted and the value wraps in the unsigned type, so "-1" becomes the largest
  // 32-bit number.
  EXPECT_EQ(engine::HexValue("-1"), 0xFFFFFFFFu);
}

TEST(Words, CheckedValuesTakeOnlyWhatTheyClaim) {
  // Unlike the lenient conversions above, the whole word must be digits: a sign, a blank or a
  // trailing letter refuses it. With a limit of 99, "99" passes and "100" does not; a number
  // beyond 32 bits is refused and does not wrap.
  struct Decimal {
    const char* Word;
    uint32_t Max;
    bool Ok;
    uint32_t Value;
  } decimals[] = {{"1", 99, true, 1},
                  {"99", 99, true, 99},
                  {"100", 99, false, 0},
                  {"007", 99, true, 7},
                  {"-1", 99, false, 0},
                  {"+3", 99, false, 0},
                  {" 3", 99, false, 0},
                  {"3x", 99, false, 0},
                  {"", 99, false, 0},
                  {"abc", 99, false, 0},
                  {"99999999999", 0xFFFFFFFF, false, 0},
                  {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF}};
  for (const Decimal& c : decimals) {
    SCOPED_TRACE(c.Word);
    uint32_t value = 0;
    EXPECT_EQ(engine::DecimalNumber(c.Word, c.Max, value), c.Ok);
    // The value is compared only after a success, so the content of the output after a refusal is
    // left open.
    if (c.Ok) {
      EXPECT_EQ(value, c.Value);
    }
  }
  // The value is bounded, not the number of digits: "00FF" is 255 and passes, "1FF" is 511 and
  // does not. A prefix without digits is refused too.
  struct Hex {
    const char* Word;
    bool Ok;
    uint8_t Value;
  } bytes[] = {{"A5", true, 0xA5}, {"a5", true, 0xA5},       {"0x5A", true, 0x5A},
               {"7", true, 7},     {"00FF", true, 0xFF},     {"1FF", false, 0},
               {"zz", false, 0},   {"", false, 0},           {"0x", false, 0},
               {"-1", false, 0},   {"FFFFFFFF00", false, 0}, {"A 5", false, 0}};
  for (const Hex& c : bytes) {
    SCOPED_TRACE(c.Word);
    uint8_t value = 0;
    EXPECT_EQ(engine::HexByte(c.Word, value), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(value, c.Value);
    }
  }
}

TEST(Words, NamesStayInTheirFolder) {
  // Two dots count only as a whole path component, so "a..b" is an ordinary name.
  for (const char* name : {"STM32_High-density_512K", "sub/Name", "a..b", "./x"}) {
    EXPECT_TRUE(engine::StaysInFolder(name)) << name;
  }
  // "a/.." leads back to the folder itself and is still refused, as is an absolute path.
  for (const char* name : {"", "/etc/passwd", "../x", "sub/../../x", "..", "a/.."}) {
    EXPECT_FALSE(engine::StaysInFolder(name)) << name;
  }
}

TEST(Words, FileExistsSeesFilesAndFoldersButNotTheEmptyName) {
  EXPECT_TRUE(FileExists("/"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("/no/such/varnel/file.hex"));
}

TEST(Progress, PercentagesOfEachPhaseCutTowardZero) {
  using engine::Phase;
  // Download fills 0 to 50 and verify 50 to 100, each by Index * 50 / Count with the fraction
  // dropped. Download 1 of 3 is 16.67 and gives 16; verify 2 of 3 is 50 + 33.3 and gives 83. With
  // the index below the count, 100 is not reached.
  struct Case {
    engine::Phase Phase;
    int Index, Count, Percent;
  } cases[] = {
      {Phase::Download, 0, 3, 0},  {Phase::Download, 1, 3, 16},    {Phase::Download, 2, 3, 33},
      {Phase::Verify, 0, 3, 50},   {Phase::Verify, 1, 3, 66},      {Phase::Verify, 2, 3, 83},
      {Phase::Download, 3, 4, 37}, {Phase::Verify, 3, 4, 87},      {Phase::Download, 0, 1, 0},
      {Phase::Verify, 0, 1, 50},   {Phase::Download, 255, 256, 49}};
  for (const Case& c : cases) {
    EXPECT_EQ(engine::ProgressPercent(c.Phase, c.Index, c.Count), c.Percent)
        << c.Index << "/" << c.Count;
  }
}

}  // namespace
}  // namespace varnel
