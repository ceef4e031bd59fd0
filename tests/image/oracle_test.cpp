// Outside oracles: files written by srec_cat read by us give the same bytes at the same
// addresses as srec_cat's own binary output; files we write are read back by srec_cat and by
// objcopy to the same bytes. The fixtures are generated here, in a private temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <sstream>

#include "image/image.h"
#include "tests/image/image_test_util.h"
#include "tests/image/tool_runner.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Elements;
using test::ElementsOf;

// Checks the HEX and S-record readers and writers against srec_cat and objcopy. For reading,
// srec_cat joins pseudo-random regions into one text file, the test may change its letter case or
// record order, and CMyImage loads it. For writing, CMyImage saves fixed elements and the outside
// tool turns the file into binary. With srec_cat both sides become views of one optional byte per
// address, so a gap must match as well as a byte; with objcopy gaps hold a fill byte. Scratch
// files in dir_ are overwritten from case to case.
std::string HexText(uint64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << value;
  return s.str();
}

// Reproducible pseudo-random bytes.
Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  // The + 1 gives seed 0 a state of 1; from a state of zero the xorshift below would yield nothing
  // but zeros.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

class Oracle : public ::testing::Test {
 protected:
  void SetUp() override {
    srecCat_ = test::FindTool("srec_cat");
    objcopy_ = test::FindTool("objcopy");
  }

  void NeedSrecCat() {
    if (srecCat_.empty()) GTEST_SKIP() << "srec_cat is not installed (Debian package srecord)";
  }

  // A status other than 0 fails the test with the tool's stderr text. The ASSERT returns from this
  // method only, so the caller goes on.
  void Run(std::vector<std::string> args) {
    const int status = test::RunTool(args, dir_ / "tool.out", dir_ / "tool.err");
    ASSERT_EQ(0, status) << args[0] << " failed: " << test::ReadFile(dir_ / "tool.err");
  }

  // What srec_cat reads from `file` between lo and hi: each address's byte, or nothing where the
  // file has no data (found by filling the gaps with two different values).
  std::vector<std::optional<uint8_t>> SrecCatView(const std::string& file, const char* format,
                                                  uint64_t lo, uint64_t hi) {
    std::vector<std::optional<uint8_t>> view;
    std::string a, b;
    // The two fills differ in every bit, so a position with the same byte in both outputs was not
    // filled. A data byte 0xA5 reads 0xA5 twice and is kept; a gap reads 0xA5, then 0x5A, and
    // becomes nullopt.
    for (const char* fill : {"0xA5", "0x5A"}) {
      const std::string out = dir_ / (std::string("view") + fill + ".bin");
      // Gaps are filled first, then everything outside lo up to hi is cut, then lo is shifted to
      // 0. Without the shift, offset 0 of the binary would not be address lo.
      Run({srecCat_, file, format, "-fill", fill, HexText(lo), HexText(hi), "-crop", HexText(lo),
           HexText(hi), "-offset", "-" + HexText(lo), "-o", out, "-binary"});
      (fill[3] == '5' ? b : a) = test::ReadFile(out);
    }
    EXPECT_EQ(hi - lo, a.size());
    EXPECT_EQ(hi - lo, b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) {
        view.emplace_back(static_cast<uint8_t>(a[i]));
      } else {
        view.emplace_back(std::nullopt);
      }
    }
    return view;
  }

  // The same view of an image: each address's byte where an element covers it.
  static std::vector<std::optional<uint8_t>> ImageView(const Elements& elements, uint64_t lo,
                                                       uint64_t hi) {
    std::vector<std::optional<uint8_t>> view(hi - lo);
    for (const auto& [address, bytes] : elements) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        // Computed in 64 bits, so a byte past 0xFFFFFFFF would fall outside the window instead of
        // wrapping to a low address.
        const uint64_t at = uint64_t{address} + i;
        if (at >= lo && at < hi) view[at - lo] = bytes[i];
      }
    }
    return view;
  }

  // Writes the regions as BIN files and has srec_cat join them into one file of `format`.
  void SrecCatWrite(const Elements& regions, const std::string& out,
                    const std::vector<std::string>& format) {
    std::vector<std::string> args = {srecCat_};
    int n = 0;
    for (const auto& [address, bytes] : regions) {
      // A BIN file has no addresses, so each region gets its own part file and an -offset that
      // applies to that input alone.
      const std::string part = dir_ / ("part" + std::to_string(n++) + ".bin");
      test::WriteFile(part, std::string(bytes.begin(), bytes.end()));
      args.insert(args.end(), {part, "-binary", "-offset", HexText(address)});
    }
    args.insert(args.end(), {"-o", out});
    args.insert(args.end(), format.begin(), format.end());
    Run(args);
  }

  test::TempDir dir_;
  std::string srecCat_;
  std::string objcopy_;
};

// The change made to srec_cat's text before our reader sees it. LowerCase is used with HEX only,
// because the S-record reader refuses a lower-case s.
enum class Shuffle { None, LowerCase, Reverse };

struct SrecCatCase {
  const char* Name;
  const char* File;         // our reader is chosen by this name's extension
  const char* InputFormat;  // how srec_cat reads it back
  std::vector<std::string> Format;
  varnel::Shuffle Shuffle;
  // Start of the first region. It must be at least 0x100, since the compared window begins that
  // far below it, and the second region's end, Base + 0x312C, must fit the address length in
  // Format.
  uint32_t Base;
};

TEST_F(Oracle, FilesWrittenBySrecCatReadToTheSameBytes) {
  NeedSrecCat();
  const std::vector<SrecCatCase> cases = {
      {"HEX linear, 16 a record, LF",
       "lin16.hex",
       "-intel",
       {"-intel", "--address-length=4", "-obs=16", "-line-termination=nl"},
       Shuffle::None,
       0x0801F000},
      {"HEX linear, 32 a record, CRLF",
       "lin32.hex",
       "-intel",
       {"-intel", "--address-length=4", "-obs=32", "-line-termination=crlf"},
       Shuffle::None,
       0x0801F000},
      {"HEX segment addressing",
       "seg.hex",
       "-intel",
       {"-intel", "--address-length=3", "-obs=16", "-line-termination=crlf"},
       Shuffle::None,
       0x1F000},
      {"HEX lower-case digits",
       "lower.hex",
       "-intel",
       {"-intel", "--address-length=4", "-obs=32", "-line-termination=nl"},
       Shuffle::LowerCase,
       0x0801F000},
      {"HEX records out of address order",
       "rev.hex",
       "-intel",
       {"-intel", "--address-length=2", "-obs=16", "-line-termination=nl"},
       Shuffle::Reverse,
       0x1000},
      {"S19",
       "s19.s19",
       "-motorola",
       {"-motorola", "--address-length=2", "-obs=32"},
       Shuffle::None,
       0x0100},
      {"S28",
       "s28.s19",
       "-motorola",
       {"-motorola", "--address-length=3", "-obs=16"},
       Shuffle::None,
       0x1F000},
      {"S37",
       "s37.s19",
       "-motorola",
       {"-motorola", "--address-length=4", "-obs=32", "-line-termination=crlf"},
       Shuffle::None,
       0x0801F000},
      {"S19 records out of address order",
       "rev.s19",
       "-motorola",
       {"-motorola", "--address-length=2", "-obs=16"},
       Shuffle::Reverse,
       0x0100},
  };
  for (const SrecCatCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Two runs with a gap; the first crosses a 64 KB boundary where the base allows it.
    const Elements regions = {{c.Base, Noise(5000, c.Base)},
                              {c.Base + 0x3000, Noise(300, c.Base + 1)}};
    const std::string file = dir_ / c.File;
    SrecCatWrite(regions, file, c.Format);
    if (c.Shuffle != Shuffle::None) {
      std::string text = test::ReadFile(file);
      if (c.Shuffle == Shuffle::LowerCase) {
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      } else {
        // Reverse the data records; header, counts and end records stay where they are.
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // A HEX record's type is at offset 7, after the colon, two count digits and four address
        // digits. Among S-records only S1 counts as data. Reversed cases use two-byte addresses,
        // because HEX data moved past an extended address record would change its address.
        auto isData = [](const std::string& l) {
          return l.rfind(":", 0) == 0 ? l.compare(7, 2, "00") == 0 : l.rfind("S1", 0) == 0;
        };
        std::vector<size_t> at;
        for (size_t i = 0; i < lines.size(); ++i) {
          if (isData(lines[i])) at.push_back(i);
        }
        // Stops a filter that matches nothing from leaving the file in order and letting the case
        // pass without a test.
        ASSERT_GT(at.size(), 10u);
        for (size_t i = 0; i < at.size() / 2; ++i) {
          std::swap(lines[at[i]], lines[at[at.size() - 1 - i]]);
        }
        text.clear();
        for (const std::string& l : lines) text += l + "\n";
      }
      test::WriteFile(file, text);
    }

    CMyImage image(file);
    ASSERT_TRUE(image.IsValid()) << image.ErrorText();
    // Equality also requires the reader to join the short records into two elements in address
    // order, even when the records came reversed.
    EXPECT_EQ(regions, ElementsOf(image));
    // The window includes space before the first region, the gap, and space after the second, so
    // stray bytes there show too.
    const uint64_t lo = c.Base - 0x100, hi = c.Base + 0x3400;
    EXPECT_TRUE(SrecCatView(file, c.InputFormat, lo, hi) == ImageView(ElementsOf(image), lo, hi));
  }
}

// Needs exactly two elements, ascending and without overlap: the tests take their bounds from
// front() and back(), and the objcopy test builds its expected bytes from those two alone.
struct WriteCase {
  const char* Name;
  test::Elements Elements;
};

const std::vector<WriteCase>& WriteCases() {
  static const std::vector<WriteCase> kCases = {
      {"16-bit addresses", {{0x0010, Noise(100, 1)}, {0x1000, Noise(3000, 2)}}},
      {"24-bit addresses", {{0xFFF0, Noise(0x2345, 3)}, {0x30000, Noise(17, 4)}}},
      {"32-bit, unaligned across 64 KB boundaries",
       {{0x0801FFE5, Noise(0x12345, 5)}, {0x08040001, Noise(33, 6)}}},
  };
  return kCases;
}

std::unique_ptr<CMyImage> Build(const Elements& elements) {
  auto image = std::make_unique<CMyImage>();
  for (const auto& [address, bytes] : elements) {
    image->SetElement(image->ElementCount(), true, address, static_cast<uint32_t>(bytes.size()),
                      bytes.data());
  }
  return image;
}

TEST_F(Oracle, FilesWeWriteAreReadBackBySrecCat) {
  NeedSrecCat();
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.Name);
    const auto image = Build(c.Elements);
    const uint64_t first = c.Elements.front().first;
    // The first case starts at 0x10, where subtracting 0x20 would wrap the unsigned value, so lo
    // becomes 0; its hi is 0x1BD8.
    const uint64_t lo = first > 0x20 ? first - 0x20 : 0;
    const uint64_t hi = uint64_t{c.Elements.back().first} + c.Elements.back().second.size() + 0x20;
    const auto expected = ImageView(c.Elements, lo, hi);
    ASSERT_EQ(1, image->WriteHexFile((dir_ / "ours.hex").c_str()));
    EXPECT_TRUE(SrecCatView(dir_ / "ours.hex", "-intel", lo, hi) == expected);
    ASSERT_EQ(1, image->WriteS19File((dir_ / "ours.s19").c_str()));
    EXPECT_TRUE(SrecCatView(dir_ / "ours.s19", "-motorola", lo, hi) == expected);
  }
}

TEST_F(Oracle, FilesWeWriteAreReadBackByObjcopy) {
  if (objcopy_.empty()) GTEST_SKIP() << "objcopy is not installed (Debian package binutils)";
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.Name);
    const auto image = Build(c.Elements);
    // objcopy's binary output runs from the lowest address to the highest, gaps filled.
    std::string expected;
    const auto& [firstAddress, firstBytes] = c.Elements.front();
    const auto& [lastAddress, lastBytes] = c.Elements.back();
    expected.assign(firstBytes.begin(), firstBytes.end());
    // In the first case this is 0x1000 - 0x10 - 100 = 3980 bytes. The fill must equal the
    // --gap-fill value below.
    expected.append(lastAddress - firstAddress - firstBytes.size(), '\xA5');
    expected.append(lastBytes.begin(), lastBytes.end());
    for (const auto& [file, format] :
         {std::pair<std::string, std::string>{"ours.hex", "ihex"}, {"ours.s19", "srec"}}) {
      // SaveToFile picks the format from the file name, a step the srec_cat test bypasses by
      // calling the two writers directly.
      ASSERT_EQ(1, image->SaveToFile((dir_ / file).c_str()));
      Run({objcopy_, "-I", format, "-O", "binary", "--gap-fill", "0xA5", dir_ / file,
           dir_ / "objcopy.bin"});
      EXPECT_TRUE(expected == test::ReadFile(dir_ / "objcopy.bin")) << file;
    }
  }
}

}  // namespace
}  // namespace varnel
