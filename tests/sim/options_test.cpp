// varnel-devsim's command line.
#include "sim/options.h"

#include <gtest/gtest.h>

namespace varnel::sim {
namespace {

// A fault reads as kind, command code, occurrence and, optionally, answer, with hex bytes last for
// garbage; disconnect takes only a byte count. Each accepted row also pins the defaults of what
// its text leaves out: answer 1, garbage DE AD.
TEST(Options, FaultArgumentsParsedOrRejected) {
  struct Case {
    const char* Text;
    bool Ok;
    FaultKind Kind;
    uint8_t Code;
    uint32_t Occurrence;
    uint32_t Answer;
    std::vector<uint8_t> Garbage;
    uint64_t After;
  };
  // Codes are hex with or without 0x, and init stands for 0x7F. K multiplies by 1024, so 4K is
  // 4096. Among the refused rows, 0x131 does not fit a byte, occurrence 0 is invalid as counting
  // starts at 1, only garbage may carry bytes, and ABC has an odd number of digits.
  const Case cases[] = {
      {"nack:0x31:3", true, FaultKind::Nack, 0x31, 3, 1, {0xDE, 0xAD}, 0},
      {"silence:11:2", true, FaultKind::Silence, 0x11, 2, 1, {0xDE, 0xAD}, 0},
      {"nack:31:1:3", true, FaultKind::Nack, 0x31, 1, 3, {0xDE, 0xAD}, 0},
      {"garbage:init:1:1:A55A00", true, FaultKind::Garbage, 0x7F, 1, 1, {0xA5, 0x5A, 0x00}, 0},
      {"disconnect:1000", true, FaultKind::Disconnect, 0, 1, 1, {0xDE, 0xAD}, 1000},
      {"disconnect:4K", true, FaultKind::Disconnect, 0, 1, 1, {0xDE, 0xAD}, 4096},
      {"nack:0x31", false, {}, 0, 0, 0, {}, 0},
      {"nack:0x31:0", false, {}, 0, 0, 0, {}, 0},
      {"nack:0x131:1", false, {}, 0, 0, 0, {}, 0},
      {"nack:0x31:1:1:AA", false, {}, 0, 0, 0, {}, 0},
      {"garbage:31:1:1:ABC", false, {}, 0, 0, 0, {}, 0},
      {"explode:31:1", false, {}, 0, 0, 0, {}, 0},
      {"disconnect:", false, {}, 0, 0, 0, {}, 0},
      {"disconnect:-3", false, {}, 0, 0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    Fault f;
    std::string error;
    // Stops the test on a mismatch, because the fields compared below mean something only after a
    // successful parse.
    ASSERT_EQ(ParseFault(c.Text, f, error), c.Ok) << c.Text;
    if (!c.Ok) {
      // The message has to quote the rejected text, so a user with several faults can tell which
      // one was wrong.
      EXPECT_NE(error.find(c.Text), std::string::npos);
      continue;
    }
    EXPECT_EQ(f.Kind, c.Kind) << c.Text;
    EXPECT_EQ(f.Code, c.Code) << c.Text;
    EXPECT_EQ(f.Occurrence, c.Occurrence) << c.Text;
    EXPECT_EQ(f.Answer, c.Answer) << c.Text;
    EXPECT_EQ(f.Garbage, c.Garbage) << c.Text;
    EXPECT_EQ(f.AfterBytes, c.After) << c.Text;
  }
}

TEST(Options, DeviceAndProgramOptions) {
  ProgramOptions o;
  std::string error;
  // Everything goes into a single command line, which also shows that the options do not disturb
  // one another.
  ASSERT_TRUE(ParseOptions({"--pid",
                            "0x410",
                            "--flash-size",
                            "64K",
                            "--extended-erase",
                            "--ack75",
                            "--listen",
                            "--baud",
                            "115200",
                            "--flash-timing",
                            "--latency-us",
                            "1000",
                            "--rdp",
                            "--wrp",
                            "FFFFFFFE",
                            "--corrupt-byte",
                            "0x08001234",
                            "--fault",
                            "nack:31:2",
                            "--link",
                            "l",
                            "--load",
                            "in",
                            "--dump",
                            "out",
                            "--dump-options",
                            "ob",
                            "--trace",
                            "t",
                            "--bl-version",
                            "31",
                            "--uid",
                            "0102030405060708090a0B0C"},
                           o, error))
      << error;
  EXPECT_EQ(o.Device.ProductId, 0x410);
  // The K suffix means 1024, as in the fault counts.
  EXPECT_EQ(o.Device.FlashSize, 64u * 1024);
  EXPECT_EQ(o.Device.ExtendedErase, true);
  EXPECT_TRUE(o.Device.Ack75);
  // --listen has no field of its own; it selects one of the echo modes.
  EXPECT_EQ(o.Device.Echo, EchoMode::Listen);
  EXPECT_EQ(o.Baud, 115200u);
  EXPECT_TRUE(o.Device.FlashTiming);
  EXPECT_EQ(o.LatencyUs, 1000u);
  EXPECT_TRUE(o.Device.Rdp);
  // The mask is read as hex without a 0x prefix, unlike the decimal rate and latency above.
  EXPECT_EQ(o.Device.Wrp, 0xFFFFFFFEu);
  EXPECT_EQ(o.Device.CorruptBytes, std::vector<uint32_t>{0x08001234});
  // Only the number of faults is checked, since their parsing has its own test.
  ASSERT_EQ(o.Device.Faults.size(), 1u);
  EXPECT_EQ(o.Link, "l");
  EXPECT_EQ(o.Load, "in");
  EXPECT_EQ(o.Dump, "out");
  EXPECT_EQ(o.DumpOptions, "ob");
  EXPECT_EQ(o.Trace, "t");
  // The version is hex as well: 31 means 0x31, not decimal 31.
  EXPECT_EQ(o.Device.Version, 0x31);
  // 24 hex digits make 12 bytes in the order typed, and upper and lower case may be mixed.
  EXPECT_EQ(o.Device.UniqueId, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(Options, RatesOfTheLineAndChatter) {
  struct Case {
    std::vector<std::string> Args;
    uint32_t Baud;
    bool OfLine;
    uint32_t MaxBaud;
    std::string Chatter;
  };
  // The word line sets BaudOfLine and leaves Baud at 0. In the chatter, \x takes two hex digits,
  // so \x1Fz is the byte 1F and then z. A backslash at the very end stays, while one before an
  // unknown or incomplete escape is dropped: \xZZ\q becomes xZZq.
  const Case cases[] = {
      {{"--baud", "12000000"}, 12000000, false, 0, ""},
      {{"--baud", "line", "--max-baud", "1000000"}, 0, true, 1000000, ""},
      {{"--chatter", "Boot v1.2\\r\\n"}, 0, false, 0, "Boot v1.2\r\n"},
      {{"--chatter", "\\x79\\x1Fz\\"}, 0, false, 0, "\x79\x1Fz\\"},
      {{"--chatter", "\\xZZ\\q"}, 0, false, 0, "xZZq"},
  };
  for (const Case& c : cases) {
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.Args, o, error)) << error;
    EXPECT_EQ(o.Baud, c.Baud) << c.Args[1];
    EXPECT_EQ(o.BaudOfLine, c.OfLine) << c.Args[1];
    EXPECT_EQ(o.MaxBaud, c.MaxBaud) << c.Args[1];
    // Chatter is held already decoded, so the device can send it as it is.
    EXPECT_EQ(o.Device.Chatter, c.Chatter) << c.Args[1];
  }
}

TEST(Options, RefusedCommandLines) {
  // The word line is valid for --baud but not for --max-baud. 1FFFFFFFF has nine hex digits and
  // exceeds 32 bits. The page size is given before the product that rules it out, so the conflict
  // must be found whatever the order. The last ID has the right length and fails only on its
  // digits.
  const std::vector<std::vector<std::string>> bad = {
      {"--pid", "0x999"},  // unknown product
      {"--pid"},           // missing value
      {"--baud", "0"},
      {"--baud", "fast"},
      {"--max-baud", "0"},
      {"--max-baud", "line"},
      {"--chatter"},
      {"--flash-size", "1000"},               // not whole 2 KB pages
      {"--page-size", "1K", "--pid", "413"},  // sectors
      {"--wrp", "1FFFFFFFF"},
      {"--fault", "nack"},
      {"--frobnicate"},
      {"--uid", "0102030405060708090A0B"},      // 11 bytes
      {"--uid", "0102030405060708090A0B0C0D"},  // 13 bytes
      {"--uid", "0102030405060708090A0BXY"},
  };
  for (const auto& args : bad) {
    // Fresh options and an empty message for each row, so the check for a message below cannot
    // pass on an earlier row's text.
    ProgramOptions o;
    std::string error;
    EXPECT_FALSE(ParseOptions(args, o, error)) << args[0];
    // A refusal always needs a message as well, because the return value alone does not tell the
    // user what was wrong.
    EXPECT_FALSE(error.empty());
  }
}

TEST(Options, HelpNamesEveryOption) {
  const std::string help = HelpText();
  // Names are looked up as plain substrings of the help. The fault kinds are listed with their
  // option, so each kind must appear right after --fault with a single space.
  for (const char* option : {"--pid",
                             "--flash-size",
                             "--page-size",
                             "--bl-version",
                             "--extended-erase",
                             "--ack75",
                             "--echo",
                             "--listen",
                             "--rdp",
                             "--wrp",
                             "--baud",
                             "--flash-timing",
                             "--latency-us",
                             "--fault nack",
                             "--fault silence",
                             "--fault garbage",
                             "--fault disconnect",
                             "--corrupt-byte",
                             "--link",
                             "--load",
                             "--dump",
                             "--dump-options",
                             "--trace",
                             "--help"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace varnel::sim
