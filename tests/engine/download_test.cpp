// "-d": files of each kind, raw files at an address, skipping blank blocks, and every failure.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

// Runs "-d" through the whole loader and checks the simulated flash, the shown progress and the
// two error texts. Download() puts connecting, identifying and a full erase in front of the
// options under test, so those runs write to blank flash. Tests that need other words call Run()
// directly. The loader state lives as long as one test, which lets a later run use the map an
// earlier one loaded, while MakeDevice() swaps in a fresh device with its own faults and counters.
class DownloadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(8));
  }
  // The options follow "-d" directly, so they belong to the download; they may also hold further
  // commands, such as a second "-d". The result is the loader's exit code.
  int Download(const std::vector<std::string>& options) {
    return Run(Join(Join(Connect(), {"-e", "--all", "-d"}), options));
  }
};

TEST_F(DownloadTest, RawFileGoesToItsAddressAndIsCutAtTheMap) {
  const std::string file = dir_.File("app.bin");
  const auto data = Pattern(0x1000 + 10, 3);
  WriteImage(file, {{0, data}});
  ASSERT_EQ(Download({"--a", "0x08000800", "--fn", file, "--v"}), 0) << state_.LastErrorText();
  EXPECT_EQ(Flash(0x08000800, data.size()), data);
  EXPECT_EQ(Flash(0x08000000, 0x800), std::vector<uint8_t>(0x800, 0xFF));
  // Three pieces (two whole pages and ten bytes): download 0, 16, 33; verify 50, 66, 83.
  EXPECT_EQ(host_.Only("percent"),
            (std::vector<std::string>{"0%", "0%", "16%", "33%", "50%", "66%", "83%", "100%"}));
}

TEST_F(DownloadTest, RawFileBelowTheMapPutsEveryPieceWhereItsBytesBelong) {
  const std::string file = dir_.File("app.bin");
  const auto data = Pattern(0x900, 3);
  WriteImage(file, {{0, data}});
  ASSERT_EQ(Download({"--a", "07FFFF00", "--fn", file, "--v"}), 0) << state_.LastErrorText();
  EXPECT_EQ(Flash(0x08000000, 0x800), std::vector<uint8_t>(data.begin() + 0x100, data.end()));
}

TEST_F(DownloadTest, RawFileWithoutAnAddressLiesOutsideTheMap) {
  const std::string file = dir_.File("APP.Bin");
  WriteImage(file, {{0, Pattern(64, 1)}});
  ASSERT_EQ(Download({"--fn", file}), 1);
  EXPECT_EQ(state_.LastErrorText(), file + " holds no data inside the device's flash.");
  EXPECT_EQ(Flash(0x08000000, 64), std::vector<uint8_t>(64, 0xFF));
}

TEST_F(DownloadTest, SkipBlankLeavesBlankBlocksOut) {
  const std::string file = dir_.File("app.hex");
  std::vector<uint8_t> data(0x800, 0xFF);
  data[0] = 0x11;
  WriteImage(file, {{0x08000000, data}});
  const uint64_t before = device_->ReceivedBytes();
  ASSERT_EQ(Download({"--fn", file, "--o", "--v"}), 0) << state_.LastErrorText();
  const uint64_t skipping = device_->ReceivedBytes() - before;
  EXPECT_EQ(Flash(0x08000000, 1)[0], 0x11);

  MakeDevice(sim::DeviceConfig{});
  const uint64_t before2 = device_->ReceivedBytes();
  ASSERT_EQ(Download({"--fn", file, "--v"}), 0) << state_.LastErrorText();
  const uint64_t full = device_->ReceivedBytes() - before2;
  // Eight of nine blocks of 252 bytes are blank: far fewer bytes go to the device.
  EXPECT_LT(skipping + 7 * 252, full);
}

TEST_F(DownloadTest, FailuresAndTheirMessages) {
  const std::string good = dir_.File("good.hex");
  WriteImage(good, {{0x08000000, Pattern(0x1000, 1)}});
  const std::string text = dir_.File("notes.txt");
  WriteText(text, "not an image\n");
  const std::string broken = dir_.File("broken.hex");
  WriteText(broken, ":10000000ZZ\n");

  struct Case {
    std::string Name;
    sim::DeviceConfig Config;
    std::vector<std::string> Options;
    std::string Message;
    std::string Detail = {};  // the cause kept beside the message
  };
  sim::DeviceConfig plain;
  sim::DeviceConfig protectedPage;
  protectedPage.Wrp = 0xFFFFFFFE;  // WRP bit 0 cleared: pages 0 and 1 write-protected
  sim::DeviceConfig corrupt;
  corrupt.CorruptBytes = {0x08000FFF};
  sim::DeviceConfig writeRefused;
  sim::Fault fault;
  fault.Kind = sim::FaultKind::Nack;
  fault.Code = 0x31;
  fault.Occurrence = 3;
  writeRefused.Faults.push_back(fault);

  const Case cases[] = {
      {"missing",
       plain,
       {"--fn", dir_.File("missing.hex")},
       "File does not exist " + dir_.File("missing.hex") + "."},
      {"no name", plain, {"--v"}, "File does not exist ."},
      {"unknown kind",
       plain,
       {"--fn", text},
       "Canot open file " + text + ".",
       "FILE : not a .hex, .s19 or .bin file!"},
      {"format error",
       plain,
       {"--fn", broken},
       "Canot open file " + broken + ".",
       "FILE : line 1: Bad hexadecimal checksum!"},
      {"write refused",
       writeRefused,
       {"--fn", good, "--v"},
       "The flash may be read protected.",
       "WRITE MEMORY (0x31) at 0x080001F8: NACK (0x1F) to the command code"},
      {"protected page",
       protectedPage,
       {"--fn", good, "--v"},
       "Some pages may be write protected.",
       "pages 0-1 (0x08000000-0x08000FFF) are write protected; -p --dwp removes the protection "
       "(read-back differs at "
       "0x08000000: 0x01 written, 0xFF read)"},
      {"corrupt byte",
       corrupt,
       {"--fn", good, "--v"},
       "Some pages may be write protected.",
       "read-back differs at 0x08000FFF: 0x09 written, 0x08 read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeDevice(c.Config);
    host_.Events.clear();
    EXPECT_EQ(Download(c.Options), 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.LastError.Cause, c.Detail);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  }
}

TEST_F(DownloadTest, TheCauseOfAFailedStepIsKeptBesideTheMessage) {
  const std::string good = dir_.File("good.hex");
  WriteImage(good, {{0x08000000, Pattern(0x1000, 1)}});
  const std::string beyond = dir_.File("beyond.hex");
  WriteImage(beyond, {{0x08002000, Pattern(16, 1)}});
  const auto with = [](sim::FaultKind kind, uint8_t code, uint32_t answer) {
    sim::DeviceConfig config;
    sim::Fault fault;
    fault.Kind = kind;
    fault.Code = code;
    fault.Answer = answer;
    fault.Garbage = {0xAB};
    config.Faults.push_back(fault);
    return config;
  };
  sim::DeviceConfig small;  // 8 KB of flash under a map of 16 KB
  small.FlashSize = 8 * 1024;
  struct Case {
    std::string Name;
    sim::DeviceConfig Config;
    std::vector<std::string> Words;
    std::string Message;
    std::string Detail;
  };
  const std::vector<std::string> download =
      Join(Connect(), {"-e", "--all", "-d", "--fn", good, "--v"});
  const Case cases[] = {
      {"silence after the data", with(sim::FaultKind::Silence, 0x31, 3), download,
       "The flash may be read protected.",
       "WRITE MEMORY (0x31) at 0x08000000: time-out waiting for the acknowledge of the data "
       "(0 of 1 bytes)"},
      {"garbage for an acknowledge", with(sim::FaultKind::Garbage, 0x31, 1), download,
       "The flash may be read protected.",
       "WRITE MEMORY (0x31) at 0x08000000: 0xAB instead of the acknowledge 0x79 to the command "
       "code"},
      {"read-back refused", with(sim::FaultKind::Nack, 0x11, 2), download,
       "Some pages may be write protected.",
       "READ MEMORY (0x11) at 0x08000000: NACK (0x1F) to the address"},
      {"image beyond the device's flash", small, Join(Connect(), {"-d", "--fn", beyond}),
       "The flash may be read protected.",
       "WRITE MEMORY (0x31) at 0x08002000: NACK (0x1F) to the address"},
      {"erase refused", with(sim::FaultKind::Nack, 0x43, 1),
       Join(Connect(), {"-e", "--sec", "1", "3"}), "Erase failed.",
       "ERASE (0x43): NACK (0x1F) to the command code"},
      {"identify without a port",
       sim::DeviceConfig{},
       {"-i", "T"},
       "No response from the target, the boot loader cannot be started.\nPlease verify the boot "
       "mode configuration, reset your device and try again.",
       "the port is not open"},
      {"activation answered with garbage", with(sim::FaultKind::Garbage, 0x7F, 1), Connect(),
       "Unrecognized device... Please reset your device and try again.",
       "activation (0x7F): 0xAB instead of 0x79 or 0x75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeDevice(c.Config);
    EXPECT_EQ(Run(c.Words), 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.LastError.Cause, c.Detail);
  }
}

TEST_F(DownloadTest, ThePortClosedFailsAtTheFirstWrite) {
  const std::string file = dir_.File("app.hex");
  WriteImage(file, {{0x08000000, Pattern(16, 1)}});
  ASSERT_EQ(Run(Connect()), 0);
  EXPECT_EQ(Run({"-d", "--fn", file}), 1);
  EXPECT_EQ(state_.LastErrorText(), "The flash may be read protected.");
}

TEST_F(DownloadTest, TheSecondDownloadOfARunVerifiesToo) {
  const std::string a = dir_.File("a.hex");
  const std::string b = dir_.File("b.hex");
  WriteImage(a, {{0x08000000, Pattern(16, 1)}});
  WriteImage(b, {{0x08000800, Pattern(16, 2)}});
  ASSERT_EQ(Download({"--fn", a, "--v", "-d", "--fn", b}), 0) << state_.LastErrorText();
  EXPECT_EQ(host_.Only("status"),
            (std::vector<std::string>{"Erasing...", "Loading...", "Verifying...", "Loading...",
                                      "Verifying..."}));
}

}  // namespace
}  // namespace varnel::test
