/*
 * Checks how CIni reads INI text: values with a default, the list of section names and the test
 * for a product key. Most tests write their text to a temporary file through Ini and then query
 * the reader, while those for a missing file or a folder build it from a path directly. A table of
 * short texts pins the rules for line ends, blanks, comments, quotes, repeated names and broken
 * headers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maps/device_map.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using test::TempDir;

class IniTest : public ::testing::Test {
 protected:
  // The file name is the same on every call, so a later call within one test writes over the text
  // of the earlier one.
  CIni Ini(std::string_view content) { return CIni(dir_.Write("map.ini", content)); }
  TempDir dir_;
};

// The lengths lie on both sides of 512 and 1024, where a reader with a fixed buffer would cut. The
// letters cycle through the alphabet, so a lost or shifted character shows up, and the key after
// the long line proves that reading goes on at the right place.
TEST_F(IniTest, ValuesOfAnyLengthComeBackWhole) {
  for (const size_t length :
       {0u, 1u, 510u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 5000u, 100000u}) {
    std::string value;
    for (size_t i = 0; i < length; ++i) {
      value += static_cast<char>('A' + i % 26);
    }
    const CIni ini = Ini("[Product]\nLong=" + value + "\nAfter=1\n");
    EXPECT_EQ(ini.ReadString("Product", "Long", "def"), value) << "length " << length;
    EXPECT_EQ(ini.ReadString("Product", "After", "def"), "1") << "length " << length;
  }
}

TEST_F(IniTest, MissingSectionOrKeyGivesTheDefault) {
  const CIni ini = Ini("[A]\nx=1\n[B]\ny=2\n");
  EXPECT_EQ(ini.ReadString("A", "x", "d"), "1");
  EXPECT_EQ(ini.ReadString("B", "y", "d"), "2");
  EXPECT_EQ(ini.ReadString("A", "y", "d"), "d");  // key of another section
  EXPECT_EQ(ini.ReadString("C", "x", "d"), "d");
  EXPECT_EQ(ini.ReadString("A", "z", ""), "");
}

TEST_F(IniTest, AbsentSectionOrKeyNameReturnsTheDefault) {
  // An empty name stands for an absent one: the default comes back as given, or empty.
  const CIni ini = Ini("[A]\nx=1\n");
  EXPECT_EQ(ini.ReadString("A", "", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("", "x", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("", "", ""), "");
  EXPECT_EQ(ini.ReadString("A", "", ""), "");
}

TEST_F(IniTest, MissingFileGivesDefaultsNoSectionsAndNoProductKey) {
  const CIni ini(dir_.PathOf("does-not-exist.STmap"));
  EXPECT_EQ(ini.ReadString("Product", "PacketSize", "100"), "100");
  // The old entry shows that the list is cleared even when there is no file to read names from.
  std::vector<std::string> names{"stale"};
  ini.ReadSectionNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(ini.HasProductKey("2.2"));
}

// A path that names a folder raises no error here: it reads like a file without sections, and
// lookups give their defaults.
TEST_F(IniTest, FolderInPlaceOfFileReadsAsEmpty) {
  const CIni ini(dir_.PathOf(""));
  std::vector<std::string> names;
  ini.ReadSectionNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ini.ReadString("Product", "PacketSize", "100"), "100");
}

// The check is false in two cases: the key is not in [Product], or its value is exactly the
// marker. A map that carries the marker as a value therefore looks as if it lacked that key. The
// lower-case spelling in 3.b is a different text and counts as present.
TEST_F(IniTest, HasProductKeyTreatsTheMarkerValueAsMissing) {
  const CIni ini =
      Ini("[Product]\n"
          "2.1={63788286-AE30-4D6B-95DF-3B451C1C79F9}\n"
          "2.2=\n"
          "3.a=routines.s19\n"
          "3.b={63788286-ae30-4d6b-95df-3b451c1c79f9}\n"
          "[Page0]\n"
          "2.0=elsewhere\n");
  EXPECT_FALSE(ini.HasProductKey("2.1"));  // exactly the marker
  EXPECT_TRUE(ini.HasProductKey("2.2"));   // empty value counts as present
  EXPECT_TRUE(ini.HasProductKey("3.a"));
  EXPECT_TRUE(ini.HasProductKey("3.b"));   // the comparison counts case
  EXPECT_FALSE(ini.HasProductKey("2.0"));  // only section "Product" counts
  EXPECT_FALSE(ini.HasProductKey("3.A"));  // key names count case
  EXPECT_FALSE(ini.HasProductKey(""));
}

// The names run from Section_1000_padding down to Section_701_padding, about 5700 characters
// together, so a list cut at 512 would lose most of them.
TEST_F(IniTest, SectionNamesInFileOrderBeyond512Characters) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // Descending, so that file order differs from any sorted order.
    const std::string name = "Section_" + std::to_string(1000 - i) + "_padding";
    expected.push_back(name);
    text += "[" + name + "]\nk=v\n";
  }
  const CIni ini = Ini(text);
  std::vector<std::string> names;
  ini.ReadSectionNames(names);
  EXPECT_EQ(names, expected);
  ini.ReadSectionNames(names);  // a second call replaces, it does not append
  EXPECT_EQ(names, expected);
}

// Both spellings exist side by side as separate sections with separate keys. A lookup does not
// fall back to the other spelling, as the two mixed queries at the end show.
TEST_F(IniTest, NamesCountCase) {
  const CIni ini = Ini("[Product]\nPacketSize=FF\n[product]\npacketsize=80\n");
  std::vector<std::string> names;
  ini.ReadSectionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Product", "product"}));
  EXPECT_EQ(ini.ReadString("Product", "PacketSize", "d"), "FF");
  EXPECT_EQ(ini.ReadString("product", "packetsize", "d"), "80");
  EXPECT_EQ(ini.ReadString("Product", "packetsize", "d"), "d");
  EXPECT_EQ(ini.ReadString("PRODUCT", "PacketSize", "d"), "d");
}

// What labels the row in a failure message, Text is the whole file, and Section and Key say what
// to look up in it.
struct TextCase {
  const char* What;
  const char* Text;
  const char* Section;
  const char* Key;
  const char* Expected;  // "<none>" = the default comes back
};

class IniTextRules : public IniTest, public ::testing::WithParamInterface<TextCase> {};

// The default is a text that no row holds as a value, so a missing key can be told from one that
// is present but empty, as in "k=".
TEST_P(IniTextRules, ReadsAsDocumented) {
  const TextCase& c = GetParam();
  const CIni ini = Ini(c.Text);
  EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<none>"), c.Expected) << c.What;
}

// A semicolon or # starts a comment only at the start of a line, after blanks; later in a line it
// belongs to the value. Blanks are trimmed before a matching pair of quotes is removed, so blanks
// inside the quotes survive. A broken or empty header still ends the section before it: in
// "[P]\n[Q\nk=v" the key must not land in P.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniTextRules,
    ::testing::Values(
        TextCase{"crlf", "[P]\r\nk=v\r\nn=w\r\n", "P", "k", "v"},
        TextCase{"crlf last", "[P]\r\nk=v\r\nn=w\r\n", "P", "n", "w"},
        TextCase{"lone cr", "[P]\rk=v\rn=w", "P", "n", "w"},
        TextCase{"no final newline", "[P]\nk=v", "P", "k", "v"},
        TextCase{"byte order mark", "\xEF\xBB\xBF[P]\nk=v\n", "P", "k", "v"},
        TextCase{"blanks around everything", "  [ P ]  \n\t k \t=\t v w \t\n", "P", "k", "v w"},
        TextCase{"text after bracket", "[P] trailing\nk=v\n", "P", "k", "v"},
        TextCase{"comment ;", "[P]\n;k=x\nk=v\n", "P", "k", "v"},
        TextCase{"comment #", "[P]\n  # k=x\nk=v\n", "P", "k", "v"},
        TextCase{"semicolon inside value", "[P]\nk=a ; b\n", "P", "k", "a ; b"},
        TextCase{"equals inside value", "[P]\nk=a=b\n", "P", "k", "a=b"},
        TextCase{"double quotes", "[P]\nk=\" v \"\n", "P", "k", " v "},
        TextCase{"single quotes", "[P]\nk='v'\n", "P", "k", "v"},
        TextCase{"unmatched quote kept", "[P]\nk=\"v\n", "P", "k", "\"v"},
        TextCase{"empty value", "[P]\nk=\n", "P", "k", ""},
        TextCase{"first key wins", "[P]\nk=1\nk=2\n", "P", "k", "1"},
        TextCase{"repeated section continues", "[P]\na=1\n[Q]\n[P]\nb=2\n", "P", "b", "2"},
        TextCase{"repeated section keeps first", "[P]\na=1\n[P]\na=2\n", "P", "a", "1"},
        TextCase{"key before any section", "k=v\n[P]\n", "P", "k", "<none>"},
        TextCase{"broken header ends section", "[P]\n[Q\nk=v\n", "P", "k", "<none>"},
        TextCase{"empty header ends section", "[P]\n[]\nk=v\n", "P", "k", "<none>"},
        TextCase{"line without equals", "[P]\nk\nk=v\n", "P", "k", "v"},
        TextCase{"empty key ignored", "[P]\n=v\n", "P", "=", "<none>"},
        TextCase{"per cent in names", "[%s%d]\n%x=5\n", "%s%d", "%x", "5"}));

TEST_F(IniTest, NulBytesAreOrdinaryCharacters) {
  using namespace std::string_literals;
  // The s suffix builds a string with its full length. A plain literal turned into a string would
  // end at the first NUL, and the test would never reach the characters after it.
  const CIni ini = Ini("[P\0Q]\nk=a\0b\n[R]\nx=1\n"s);
  std::vector<std::string> names;
  ini.ReadSectionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"P\0Q"s, "R"}));
  EXPECT_EQ(ini.ReadString("P\0Q"s, "k", "d"), "a\0b"s);
  // The section name has three characters, P, NUL and Q. A comparison that stopped at the NUL
  // would wrongly find it under "P".
  EXPECT_EQ(ini.ReadString("P", "k", "d"), "d");
  EXPECT_EQ(ini.ReadString("R", "x", "d"), "1");
}

}  // namespace
}  // namespace varnel
