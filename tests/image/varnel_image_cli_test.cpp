// The varnel-image program, run as users and scripts run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/image/image_test_util.h"
#include "tests/image/tool_runner.h"

#ifndef VARNEL_IMAGE_PROGRAM
#error "VARNEL_IMAGE_PROGRAM must name the varnel-image program"
#endif

namespace varnel {
namespace {

struct Outcome {
  int Status;
  std::string Out;
  std::string Err;
};

class VarnelImage : public ::testing::Test {
 protected:
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), VARNEL_IMAGE_PROGRAM);
    const int status = test::RunTool(args, dir_ / "stdout", dir_ / "stderr");
    return {status, test::ReadFile(dir_ / "stdout"), test::ReadFile(dir_ / "stderr")};
  }
  test::TempDir dir_;
};

TEST_F(VarnelImage, ConvertRoundTripsThroughEveryFormat) {
  const std::string hex =
      ":020000040800F2\n:0400000001020304F2\n:04001000AABBCCDDDE\n:00000001FF\n";
  test::WriteFile(dir_ / "in.hex", hex);
  ASSERT_EQ(0, Run({"convert", dir_ / "in.hex", dir_ / "a.S19"}).Status);
  ASSERT_EQ(0, Run({"convert", dir_ / "a.S19", dir_ / "b.hex"}).Status);
  ASSERT_EQ(0, Run({"convert", dir_ / "b.hex", dir_ / "c.bin"}).Status);
  // The BIN keeps the addresses: the gap between the two runs is 0xFF.
  EXPECT_EQ(std::string("\x01\x02\x03\x04", 4) + std::string(12, '\xFF') +
                std::string("\xAA\xBB\xCC\xDD", 4),
            test::ReadFile(dir_ / "c.bin"));
  const Outcome info = Run({"info", dir_ / "b.hex"});
  EXPECT_EQ(0, info.Status);
  EXPECT_NE(std::string::npos, info.Out.find("2 elements, 8 bytes")) << info.Out;
  EXPECT_NE(std::string::npos, info.Out.find("0x08000000")) << info.Out;
  EXPECT_NE(std::string::npos, info.Out.find("0x08000010")) << info.Out;
}

TEST_F(VarnelImage, ErrorsGiveStatusOneAndAMessage) {
  test::WriteFile(dir_ / "bad.hex", ":0100000011EE\n:0100010022DC\n:0100020033CB\n");
  test::WriteFile(dir_ / "bad.s19", "S9050000000000FA\n");
  test::WriteFile(dir_ / "good.hex", ":0100000011EE\n");
  struct Case {
    std::vector<std::string> Args;
    std::string Err;  // a part of stderr
  };
  const std::vector<Case> cases = {
      {{"convert", dir_ / "bad.hex", dir_ / "out.bin"},
       "FILE : line 3: Bad hexadecimal checksum!\n"},
      {{"info", dir_ / "bad.s19"}, "FILE : line 1: S9 line 'byte count' error!\n"},
      {{"convert", dir_ / "missing.hex", dir_ / "out.bin"}, "cannot open"},
      {{"info", dir_.Path().string() + "/"}, "unknown file kind"},
      {{"convert", dir_ / "good.hex", dir_ / "out.txt"}, "unknown file kind"},
      {{"convert", dir_ / "good.hex", dir_ / "no/such/dir/out.bin"}, "cannot write"},
      {{"info", dir_ / "good.hex", "--map", "NoSuchMap"}, "no device map NoSuchMap"},
      // A map is read through the same checks as the loader's, with the same reasons.
      {{"info", dir_ / "good.hex", "--map", dir_ / "wraps.STmap"},
       "varnel-image: The map " + (dir_ / "wraps.STmap") +
           " is refused, line 1: page P (0x00000002 bytes at 0xFFFFFFFF) reaches past "
           "0xFFFFFFFF.\n"},
      {{"info", dir_ / "good.hex", "--map", dir_ / "folder.STmap"},
       "varnel-image: Cannot read map " + (dir_ / "folder.STmap") + " : Is a directory\n"},
  };
  test::WriteFile(dir_ / "wraps.STmap", "[P]\nAddress=FFFFFFFF\nSize=2\n");
  std::filesystem::create_directories(dir_ / "folder.STmap");
  for (const Case& c : cases) {
    const Outcome o = Run(c.Args);
    EXPECT_EQ(1, o.Status) << c.Args[0] << " " << c.Args[1];
    EXPECT_NE(std::string::npos, o.Err.find(c.Err)) << o.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
  EXPECT_EQ(2, Run({"convert", dir_ / "good.hex"}).Status);
  EXPECT_EQ(2, Run({}).Status);
}

TEST_F(VarnelImage, InfoWithAMapShowsThePiecesADownloadWrites) {
  // Pages of 0x400 at 0x1000 and 0x1400 (writable) and 0x1800 (not writable).
  test::WriteFile(dir_ / "tiny.STmap",
                  "[Product]\nPacketSize=FF\n"
                  "[P0]\nIndex=0\nAddress=1000\nSize=400\nType=1\n"
                  "[P1]\nIndex=1\nAddress=1400\nSize=400\nType=111\n"
                  "[P2]\nIndex=2\nAddress=1800\nSize=400\nType=110\n");
  test::WriteFile(dir_ / "fw.s19", "S1050FFE0102EA\nS10713FE03040506D5\nS10518000506D7\n");
  const Outcome o = Run({"info", dir_ / "fw.s19", "--map", dir_ / "tiny.STmap"});
  ASSERT_EQ(0, o.Status) << o.Err;
  // 0x0FFE..0x0FFF lies in no page; 0x13FE..0x13FF and 0x1400..0x1401 fall in P0 and P1; the
  // bytes at 0x1800 are in a page that takes no download.
  const size_t pieces = o.Out.find("a download writes 2 pieces, 4 bytes");
  ASSERT_NE(std::string::npos, pieces) << o.Out;
  EXPECT_NE(std::string::npos, o.Out.find("0x000013FE", pieces)) << o.Out;
  EXPECT_NE(std::string::npos, o.Out.find("page P0", pieces)) << o.Out;
  EXPECT_EQ(std::string::npos, o.Out.find("0x00001800", pieces)) << o.Out;
}

TEST_F(VarnelImage, InfoPlacesABinFileAtTheAddressAsADownloadDoes) {
  // Pages of 0x400 at 0x1000 and 0x1400 (writable) and 0x1800 (not writable); 0x600 raw bytes.
  test::WriteFile(dir_ / "tiny.STmap",
                  "[Product]\nPacketSize=FF\n"
                  "[P0]\nIndex=0\nAddress=1000\nSize=400\nType=1\n"
                  "[P1]\nIndex=1\nAddress=1400\nSize=400\nType=111\n"
                  "[P2]\nIndex=2\nAddress=1800\nSize=400\nType=110\n");
  test::WriteFile(dir_ / "fw.bin", std::string(0x600, '\x5A'));
  test::WriteFile(dir_ / "fw.hex", ":021000000102EB\n:00000001FF\n");
  struct Case {
    std::vector<std::string> Extra;  // after info FILE --map MAP
    std::string File;
    std::string Element;  // the element line's start
    std::string Pieces;   // the download line
    std::string Note;     // a part of stderr, or empty for none
  };
  const std::vector<Case> cases = {
      // Across the end of P0, into P1, and on into P2 which takes no download.
      {{"--address", "13FE"},
       "fw.bin",
       "0x000013FE        1536 bytes  to 0x000019FD",
       "a download writes 2 pieces, 1026 bytes",
       ""},
      {{"--address", "0x1000"},
       "fw.bin",
       "0x00001000        1536 bytes  to 0x000015FF",
       "a download writes 2 pieces, 1536 bytes",
       ""},
      // Without an address the file lies at 0, outside every page, as a download without --a.
      {{},
       "fw.bin",
       "0x00000000        1536 bytes  to 0x000005FF",
       "a download writes 0 pieces, 0 bytes",
       "without --address a .bin file lies at 0x00000000"},
      // A HEX file keeps its own addresses.
      {{"--address", "1400"},
       "fw.hex",
       "0x00001000           2 bytes  to 0x00001001",
       "a download writes 1 piece, 2 bytes",
       "--address applies to .bin files only"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"info", dir_ / c.File, "--map", dir_ / "tiny.STmap"};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    const Outcome o = Run(args);
    const std::string label = c.File + (c.Extra.empty() ? "" : " " + c.Extra.back());
    EXPECT_EQ(0, o.Status) << label << o.Err;
    EXPECT_NE(std::string::npos, o.Out.find("  " + c.Element + "\n")) << label << "\n" << o.Out;
    EXPECT_NE(std::string::npos, o.Out.find(c.Pieces)) << label << "\n" << o.Out;
    if (c.Note.empty()) {
      EXPECT_EQ("", o.Err) << label;
    } else {
      EXPECT_NE(std::string::npos, o.Err.find(c.Note)) << label << "\n" << o.Err;
    }
  }
  // The address without a map: the elements alone, placed.
  const Outcome bare = Run({"info", dir_ / "fw.bin", "--address", "08000000"});
  EXPECT_EQ(0, bare.Status) << bare.Err;
  EXPECT_NE(std::string::npos, bare.Out.find("0x08000000        1536 bytes  to 0x080005FF"))
      << bare.Out;
  // Addresses the loader would read as something else are refused.
  for (const char* bad : {"zz", "", "0x", "123456789", "-1", "08000000 ", "+10"}) {
    const Outcome o = Run({"info", dir_ / "fw.bin", "--address", bad});
    EXPECT_EQ(2, o.Status) << "'" << bad << "'";
    EXPECT_NE(std::string::npos, o.Err.find("bad address")) << o.Err;
  }
  // A file that would reach past the last address is refused with the true figures.
  for (const char* top : {"FFFFFFFF", "FFFFFA01"}) {
    const Outcome o =
        Run({"info", dir_ / "fw.bin", "--map", dir_ / "tiny.STmap", "--address", top});
    EXPECT_EQ(1, o.Status) << top;
    EXPECT_EQ("", o.Out) << top;
    EXPECT_NE(std::string::npos, o.Err.find("(1536 bytes) placed at 0x" + std::string(top) +
                                            " would reach past 0xFFFFFFFF"))
        << o.Err;
  }
  const Outcome last = Run({"info", dir_ / "fw.bin", "--address", "FFFFFA00"});
  EXPECT_EQ(0, last.Status) << last.Err;
  EXPECT_NE(std::string::npos, last.Out.find("0xFFFFFA00        1536 bytes  to 0xFFFFFFFF"))
      << last.Out;
  EXPECT_EQ(2, Run({"info", dir_ / "fw.bin", "--address"}).Status);
  EXPECT_EQ(2, Run({"info", dir_ / "fw.bin", "--address", "1", "--address", "2"}).Status);
}

// A BIN file flashed at its base address puts every byte where the source had it: the gaps are
// 0xFF from the lowest address on, and the base address is printed. A span over 64 MB is refused
// unless asked for.
TEST_F(VarnelImage, ConvertToBinKeepsTheAddresses) {
  // Code at 0x08000000 and a table at 0x08004000, as the sample firmware has them.
  test::WriteFile(dir_ / "fw.hex",
                  ":020000040800F2\n:0400000001020304F2\n:04400000AABBCCDDAE\n:00000001FF\n");
  const Outcome o = Run({"convert", dir_ / "fw.hex", dir_ / "fw.bin"});
  ASSERT_EQ(0, o.Status) << o.Err;
  EXPECT_NE(std::string::npos, o.Out.find("base address 0x08000000, 16388 bytes")) << o.Out;
  const std::string bin = test::ReadFile(dir_ / "fw.bin");
  ASSERT_EQ(bin.size(), 0x4004u);
  EXPECT_EQ(bin.substr(0, 4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(bin.substr(4, 0x4000 - 4), std::string(0x4000 - 4, '\xFF'));
  EXPECT_EQ(bin.substr(0x4000), std::string("\xAA\xBB\xCC\xDD", 4));

  // 0x08000000 and 0x0C000000: 64 MB and one byte.
  test::WriteFile(dir_ / "far.hex",
                  ":020000040800F2\n:0100000011EE\n:020000040C00EE\n:0100000022DD\n:00000001FF\n");
  const Outcome far = Run({"convert", dir_ / "far.hex", dir_ / "far.bin"});
  EXPECT_EQ(1, far.Status);
  EXPECT_NE(std::string::npos, far.Err.find("over 64 MB")) << far.Err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "far.bin"));
  const Outcome asked = Run({"convert", dir_ / "far.hex", dir_ / "far.bin", "--allow-large"});
  ASSERT_EQ(0, asked.Status) << asked.Err;
  EXPECT_EQ(std::filesystem::file_size(dir_ / "far.bin"), 0x4000001u);
}

TEST_F(VarnelImage, InfoNamesTheBytesADownloadLeavesOutAndFilesThatMayBeCutShort) {
  test::WriteFile(dir_ / "tiny.STmap",
                  "[Product]\nPacketSize=FF\n"
                  "[P0]\nIndex=0\nAddress=1000\nSize=400\nType=1\n"
                  "[P1]\nIndex=1\nAddress=1400\nSize=400\nType=111\n"
                  "[P2]\nIndex=2\nAddress=1800\nSize=400\nType=110\n");
  test::WriteFile(dir_ / "fw.s19", "S1050FFE0102EA\nS10713FE03040506D5\nS10518000506D7\n");
  const Outcome o = Run({"info", dir_ / "fw.s19", "--map", dir_ / "tiny.STmap"});
  ASSERT_EQ(0, o.Status) << o.Err;
  EXPECT_NE(std::string::npos,
            o.Out.find("4 bytes lie outside the device's flash and are not written: "
                       "0x00000FFE-0x00000FFF, 0x00001800-0x00001801"))
      << o.Out;
  EXPECT_NE(std::string::npos, o.Err.find("fw.s19 may be cut short: it has no end record."))
      << o.Err;

  // Not a regular file: refused at once, never opened.
  ASSERT_EQ(mkfifo((dir_ / "pipe.hex").c_str(), 0600), 0);
  const Outcome pipe = Run({"info", dir_ / "pipe.hex"});
  EXPECT_EQ(1, pipe.Status);
  EXPECT_NE(std::string::npos, pipe.Err.find("not a regular file")) << pipe.Err;
}

}  // namespace
}  // namespace varnel
