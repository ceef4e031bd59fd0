// What the engine refuses rather than report as done: values that are not what they claim, an
// erase of everything that did not happen, a download that writes nothing, an option-byte file
// that holds no option bytes, names that lead out of Map/ and STM8_Routines/.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

class RefusalTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(8));
  }
  void Fill(uint8_t value) {
    auto& flash = device_->DeviceMemory().Flash();
    std::fill(flash.begin(), flash.begin() + 8 * 0x800, value);
  }
  std::vector<uint8_t> DeviceOptions() const {
    const auto& options = device_->DeviceMemory().Options();
    return std::vector<uint8_t>(options.begin(), options.begin() + 16);
  }
};

// Each bad value is refused with "Bad parameter [VALUE]." before the command it belongs to sends
// anything: the device receives what the same run without that command gets, and the flash and
// option bytes stay as they were.
TEST_F(RefusalTest, ValuesThatAreNotWhatTheyClaimAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> Command;  // after Connect(); empty `connect` cases replace it
    std::string Value;
  };
  const Case connectCases[] = {
      {{"-c", "--pn", "99999", "-v"}, "99999"},
      {{"-c", "--pn", "-1", "-v"}, "-1"},
      {{"-c", "--pn", "0", "-v"}, "0"},
      {{"-c", "--pn", "abc", "-v"}, "abc"},
      {{"-c", "--pn", "256", "-v"}, "256"},
      {{"-c", "--pn", "\\\\.\\COM256", "-v"}, "\\\\.\\COM256"},
      {{"-c", "--pn", "\\\\.\\COM", "-v"}, "\\\\.\\COM"},
      {{"-c", "--pn", "COM3", "-v"}, "COM3"},
      {{"-c", "--pn", "", "-v"}, ""},  // the dialog's empty port list
      {{"-c", "--pn", "/dev/varnel-sim", "--br", "abc", "-v"}, "abc"},
      {{"-c", "--pn", "/dev/varnel-sim", "--br", "0", "-v"}, "0"},
      {{"-c", "--pn", "/dev/varnel-sim", "--br", "-115200", "-v"}, "-115200"},
      {{"-c", "--pn", "/dev/varnel-sim", "--br", "1199", "-v"}, "1199"},
      {{"-c", "--pn", "/dev/varnel-sim", "--br", "12000001", "-v"}, "12000001"},
      {{"-c", "--pn", "/dev/varnel-sim", "--br", "99999999", "-v"}, "99999999"},
      {{"-c", "--pn", "/dev/varnel-sim", "--wait", "-1", "-v"}, "-1"},
      {{"-c", "--pn", "/dev/varnel-sim", "--wait", "1e3", "-v"}, "1e3"},
      {{"-c", "--pn", "/dev/varnel-sim", "--wait", "3601", "-v"}, "3601"},
      {{"-c", "--pn", "/dev/varnel-sim", "--wait", ".5", "-v"}, ".5"},
      {{"-c", "--pn", "/dev/varnel-sim", "--to", "0", "-v"}, "0"},
      {{"-c", "--pn", "/dev/varnel-sim", "--to", "-5", "-v"}, "-5"},
      {{"-c", "--pn", "/dev/varnel-sim", "--to", "abc", "-v"}, "abc"},
  };
  for (const Case& c : connectCases) {
    SCOPED_TRACE(::testing::PrintToString(c.Command));
    MakeDevice(sim::DeviceConfig{});
    EXPECT_EQ(Run(c.Command), 1);
    EXPECT_EQ(state_.LastErrorText(), "Bad parameter [" + c.Value + "].");
    EXPECT_EQ(device_->ReceivedBytes(), 0u);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  }

  // Values the device would get are refused by the check before the run: not even the
  // connection happens.
  const Case deviceCases[] = {
      {{"-e", "--sec", "2", "999", "1000"}, "999"},  // no such page (ERASE would send 231, 232)
      {{"-e", "--sec", "1", "8"}, "8"},              // the map has pages 0 to 7
      {{"-e", "--sec", "1", "abc"}, "abc"},
      {{"-e", "--sec", "2", "1", "2x"}, "2x"},
      {{"-e", "--sec", "abc", "1"}, "abc"},
      {{"-e", "--sec", "0", "-v"}, "0"},
      {{"-o", "--set", "--vals", "--RDP", "zz"}, "zz"},
      {{"-o", "--set", "--vals", "--WRP0", "FFFFFFFF00"}, "FFFFFFFF00"},
      {{"-o", "--set", "--vals", "--Data0", "1FF"}, "1FF"},
      {{"-o", "--set", "--vals", "--User", "AA", "--RDP", "-1"}, "-1"},
      {{"-p", "--ewp", "1", "256"}, "256"},
      {{"-p", "--ewp", "1", "x"}, "x"},
      {{"-p", "--ewp", "x1", "1"}, "x1"},
  };
  for (const Case& c : deviceCases) {
    SCOPED_TRACE(::testing::PrintToString(c.Command));
    MakeDevice(sim::DeviceConfig{});
    Fill(0x00);
    const auto options = DeviceOptions();
    EXPECT_EQ(Run(Join(Connect(), c.Command)), 1);
    EXPECT_EQ(state_.LastErrorText(), "Bad parameter [" + c.Value + "].");
    EXPECT_EQ(device_->ReceivedBytes(), 0u);
    EXPECT_EQ(Flash(0x08000000, 8 * 0x800), std::vector<uint8_t>(8 * 0x800, 0x00));
    EXPECT_EQ(DeviceOptions(), options);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  }
}

TEST_F(RefusalTest, GoodValuesStillPass) {
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--sec", "2", "0", "7", "-o", "--set", "--vals", "--Data0",
                                 "0x5A", "--Data1", "07", "-v"})),
            0)
      << state_.LastErrorText();
  EXPECT_EQ(DeviceOptions()[4], 0x5A);
  EXPECT_EQ(DeviceOptions()[6], 0x07);
  // The ends of the rate range, a rate without a termios constant, a wait of no time.
  for (const char* baud : {"1200", "256000", "12000000"}) {
    EXPECT_EQ(Run({"-c", "--pn", "/dev/varnel-sim", "--br", baud, "--wait", "0", "-v"}), 0)
        << state_.LastErrorText();
    EXPECT_EQ(state_.Link.SerialPort.BaudRate, std::stoi(baud));
  }
}

// The Windows device name that --list-ports prints names the port by its number, up to COM255.
TEST_F(RefusalTest, TheWindowsDeviceNameOfAPortIsItsNumber) {
  const std::pair<std::string, int> cases[] = {
      {"\\\\.\\COM150", 150}, {"\\\\.\\COM7", 7}, {"255", 255}, {"\\\\.\\COM255", 255}};
  for (const auto& [word, number] : cases) {
    // Whether the port exists here decides only the open; the number is taken either way.
    Run({"-c", "--pn", word, "-v"});
    EXPECT_EQ(state_.Link.SerialPort.PortNumber, number) << word;
    EXPECT_EQ(state_.LastErrorText().find("Bad parameter"), std::string::npos) << word;
  }
}

TEST_F(RefusalTest, AnEraseOfEverythingThatDidNotHappenFailsTheRun) {
  struct Case {
    std::string Name;
    bool Extended;
    sim::FaultKind Kind;
    uint8_t Code;
    std::string Cause;  // kept beside the message
  };
  const Case cases[] = {
      {"ERASE refused", false, sim::FaultKind::Nack, 0x43,
       "ERASE (0x43): NACK (0x1F) to the command code"},
      {"ERASE unanswered", false, sim::FaultKind::Silence, 0x43,
       "ERASE (0x43): time-out waiting for the acknowledge of the command code (0 of 1 bytes)"},
      {"EXTENDED ERASE refused", true, sim::FaultKind::Nack, 0x44,
       "EXTENDED ERASE (0x44): NACK (0x1F) to the command code"},
      {"EXTENDED ERASE unanswered", true, sim::FaultKind::Silence, 0x44,
       "EXTENDED ERASE (0x44): time-out waiting for the acknowledge of the command code (0 of 1 "
       "bytes)"},
  };
  const std::string file = dir_.File("app.hex");
  WriteImage(file, {{0x08000000, Pattern(16, 1)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sim::DeviceConfig config;
    config.ExtendedErase = c.Extended;
    sim::Fault fault;
    fault.Kind = c.Kind;
    fault.Code = c.Code;
    config.Faults.push_back(fault);
    MakeDevice(config);
    Fill(0x00);
    // The dialog's order: erase, then download and verify; the download must not run. A short
    // time-out for the unanswered erase.
    EXPECT_EQ(Run({"-c", "--pn", "/dev/varnel-sim", "--to", "200", "--co", "ON", "-Rts", "--Lo",
                   "--Hi", "-i", "T", "-e", "--all", "-d", "--fn", file, "--v", "-v"}),
              1);
    EXPECT_EQ(state_.LastErrorText(), "Erase failed.");
    EXPECT_EQ(state_.LastError.Cause, c.Cause);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
    EXPECT_EQ(Flash(0x08000000, 16), std::vector<uint8_t>(16, 0x00));
    EXPECT_EQ(host_.Only("status").back(), "Erasing...");
  }
  // Nothing open: nothing was erased either.
  EXPECT_EQ(Run({"-e", "--all", "-v"}), 1);
  EXPECT_EQ(state_.LastErrorText(), "Erase failed.");
  EXPECT_EQ(state_.LastError.Cause, "the port is not open");
}

TEST_F(RefusalTest, ADownloadThatWritesNoByteFailsAndDroppedBytesAreNamed) {
  const std::string empty = dir_.File("empty.hex");
  WriteText(empty, "");
  const std::string ram = dir_.File("ram.hex");
  WriteImage(ram, {{0x20000000, Pattern(64, 1)}});
  const std::string raw = dir_.File("app.bin");
  WriteImage(raw, {{0, Pattern(64, 2)}});
  const std::string emptyRaw = dir_.File("empty.bin");
  WriteText(emptyRaw, "");
  struct Case {
    std::vector<std::string> Options;
    std::string File;
  };
  const Case cases[] = {
      {{"--fn", empty}, empty},
      {{"--fn", ram, "--v"}, ram},
      {{"--fn", raw}, raw},  // a raw file without "--a" lies at address 0
      {{"--a", "20000000", "--fn", raw}, raw},
      {{"--a", "08000000", "--fn", emptyRaw}, emptyRaw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    MakeDevice(sim::DeviceConfig{});
    EXPECT_EQ(Run(Join(Join(Connect(), {"-e", "--all", "-d"}), c.Options)), 1);
    EXPECT_EQ(state_.LastErrorText(), c.File + " holds no data inside the device's flash.");
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  }

  // Some bytes in, some out: the run goes on and says which bytes it leaves out.
  const std::string mixed = dir_.File("mixed.hex");
  WriteImage(
      mixed,
      {{0x07FFFFF0, Pattern(0x20, 3)}, {0x08003000, Pattern(16, 4)}, {0x20000000, Pattern(4, 5)}});
  MakeDevice(sim::DeviceConfig{});
  ASSERT_EQ(Run(Join(Connect(), {"-d", "--fn", mixed, "--v"})), 0) << state_.LastErrorText();
  EXPECT_EQ(host_.Warnings, std::vector<std::string>{
                                mixed + ": 20 bytes lie outside the device's flash and are not "
                                        "written: 0x07FFFFF0-0x07FFFFFF, 0x20000000-0x20000003"});
  const std::vector<uint8_t> low = Pattern(0x20, 3);
  EXPECT_EQ(Flash(0x08000000, 16), std::vector<uint8_t>(low.begin() + 16, low.end()));
}

TEST_F(RefusalTest, FilesThatMayBeCutShortAreWrittenWithAWarning) {
  struct Case {
    std::string Name;
    std::string Text;
    std::string Warning;  // empty: none
  };
  const Case cases[] = {
      {"cut.hex", ":0400000001020304F2\n", "it has no end record"},
      {"whole.hex", ":0400000001020304F2\n:00000001FF\n", ""},
      {"cut.s19", "S107000001020304EE\nS5030002FA\nS9030000FC\n",
       "its S5 record counts 2 data records, the file holds 1 before it"},
      {"noend.s19", "S107000001020304EE\n", "it has no end record"},
      {"whole.s19", "S107000001020304EE\nS5030001FB\nS9030000FC\n", ""},
  };
  WriteMap("T", "[Product]\nPacketSize=FF\n[P0]\nAddress=0\nSize=800\nType=1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir_.File(c.Name);
    WriteText(file, c.Text);
    MakeDevice(sim::DeviceConfig{});
    host_.Warnings.clear();
    Run(Join(Connect(), {"-d", "--fn", file}));
    std::vector<std::string> expected;
    if (!c.Warning.empty()) expected.push_back(file + " may be cut short: " + c.Warning + ".");
    EXPECT_EQ(host_.Warnings, expected);
  }
}

TEST_F(RefusalTest, OptionBytesOnlyFromAFileInTheLayoutOfTheDevice) {
  const std::string firmware = dir_.File("firmware.hex");
  WriteImage(firmware, {{0x08000000, std::vector<uint8_t>(16, 0xC8)}});
  const std::string noComplements = dir_.File("plain.hex");
  WriteImage(noComplements, {{0x1FFFF800, std::vector<uint8_t>(16, 0x00)}});
  const std::string shortFile = dir_.File("short.hex");
  WriteImage(shortFile, {{0x1FFFF800, {0xA5, 0x5A, 0xFF, 0x00}}});
  const std::string two = dir_.File("two.hex");
  WriteImage(two, {{0x1FFFF800, std::vector<uint8_t>(16, 0)}, {0x1FFFF900, {1}}});
  const std::string text = dir_.File("notes.txt");
  WriteText(text, "not an image\n");
  struct Case {
    std::string File;
    std::string Message;
  };
  const Case cases[] = {
      {firmware, firmware + " holds no option bytes at 0x1FFFF800."},
      {noComplements, noComplements + " holds no option bytes at 0x1FFFF800."},
      {shortFile, shortFile + " holds no option bytes at 0x1FFFF800."},
      {two, two + " holds no option bytes at 0x1FFFF800."},
      {text, "Canot open file " + text + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    MakeDevice(sim::DeviceConfig{});
    const auto before = DeviceOptions();
    EXPECT_EQ(Run(Join(Connect(), {"-o", "--set", "--fn", c.File, "-v"})), 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(DeviceOptions(), before);
    EXPECT_FALSE(device_->DeviceMemory().ReadoutProtected());
  }
  // What "-o --get" writes goes back, also as a raw file (which has no address of its own).
  const std::string raw = dir_.File("ob.bin");
  ASSERT_EQ(Run(Join(Connect(), {"-o", "--get", "--fn", raw})), 0) << state_.LastErrorText();
  ASSERT_EQ(Run(Join(Connect(), {"-o", "--set", "--fn", raw, "-v"})), 0) << state_.LastErrorText();
}

TEST_F(RefusalTest, NamesStayInsideMapAndRoutineFolders) {
  // A map outside Map/ that would otherwise be loaded.
  WriteText(dir_.Path() / "Outside.STmap", MapText(2));
  for (const std::string& name :
       {dir_.File("Outside"), std::string("../Outside"), std::string("sub/../../Outside")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run({"-i", name, "-v"}), 1);
    EXPECT_EQ(state_.LastErrorText(),
              "This version is not intended to support the <" + name + "> target.");
    EXPECT_EQ(state_.Maps.CurrentDeviceMap, nullptr);
  }

  // A routine named outside STM8_Routines/ is not loaded (the simulated bootloader is 2.2).
  const std::string outside = dir_.File("r.hex");
  WriteImage(outside, {{0x20001000, Pattern(40, 4)}});
  for (const std::string& routine : {outside, std::string("../r.hex")}) {
    SCOPED_TRACE(routine);
    WriteMap("T", MapText(2, 0x800, "FF", "2.2=" + routine + "\n"));
    if (state_.Link.SerialPort.IsOpen != 0) (void)state_.Link.ClosePort();  // left open
    MakeDevice(sim::DeviceConfig{});
    host_.Boxes.clear();
    EXPECT_EQ(Run(Join(Connect(), {"-e", "--all"})), -1);
    ASSERT_EQ(host_.Boxes.size(), 1u);
    EXPECT_EQ(host_.Boxes[0].rfind("Unable to load data from this file ", 0), 0u);
    const auto& ram = device_->DeviceMemory().Ram();
    EXPECT_NE(std::vector<uint8_t>(ram.begin() + 0x1000, ram.begin() + 0x1000 + 40),
              Pattern(40, 4));
  }
  (void)state_.Link.ClosePort();
}

}  // namespace
}  // namespace varnel::test
