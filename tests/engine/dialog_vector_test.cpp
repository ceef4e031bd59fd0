// The dialog's 30-word vector against the simulated device: the flash afterwards, the order of
// what the host is shown, and the port closed at the end.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

// Builds the full command line that the dialog hands to the loader and runs it against the
// simulated device. The words open the port, toggle the lines into the bootloader, identify by
// map, erase, download with verify, and toggle the lines again. The tests pass these words
// straight to RunLoader, because the program path is already the first of them. The same state_,
// host_ and device_ carry the results: flash content, recorded host calls, error text and port
// state. A map must exist under the name given to "-i" before a run starts.
std::vector<std::string> DialogVector(const std::string& program, const std::string& port,
                                      const std::string& file) {
  return {program, "-c",    "--pn", port,   "--br", "115200",
          "--co",  "ON",    "-Rts", "--Hi", "-Rts", "--Lo",
          "-Dtr",  "--Hi",  "-Rts", "--Hi", "-i",   "STM32_High-density_512K",
          "-e",    "--all", "-d",   "--fn", file,   "--v",
          "-Rts",  "--Lo",  "-Dtr", "--Lo", "-Rts", "--Hi"};
}

class DialogVectorTest : public EngineTest {
 protected:
  // The map holds 8 pages of 0x800 bytes, so it covers 0x08000000 to 0x08003FFF whatever size its
  // name suggests. The name must match the "-i" word.
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("STM32_High-density_512K", MapText(8));
  }
};

TEST_F(DialogVectorTest, FlashesVerifiesAndReportsInOrder) {
  // Data in two pages, and a byte outside the map that must be dropped.
  const auto first = Pattern(300, 1);
  const auto second = Pattern(0x800, 9);
  const std::string file = dir_.File("app.hex");
  WriteImage(file, {{0x08000100, first}, {0x08001000, second}, {0x08100000, {0x12}}});
  // Something in the flash beforehand, so the erase shows.
  device_->DeviceMemory().Flash()[0x3000] = 0x00;

  auto words = DialogVector(dir_.File("load"), "/dev/varnel-sim", file);
  ASSERT_EQ(words.size(), 30u);
  ASSERT_EQ(RunLoader(state_, host_, words), 0) << state_.LastErrorText();
  EXPECT_EQ(state_.LastErrorText(), "");
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);

  EXPECT_EQ(Flash(0x08000100, first.size()), first);
  EXPECT_EQ(Flash(0x08001000, second.size()), second);
  const auto& flash = device_->DeviceMemory().Flash();
  for (size_t offset = 0; offset < flash.size(); ++offset) {
    bool inImage =
        (offset >= 0x100 && offset < 0x100 + first.size()) || (offset >= 0x1000 && offset < 0x1800);
    if (!inImage) {
      ASSERT_EQ(flash[offset], 0xFF) << "offset " << offset;
    }
  }

  const std::vector<std::string> expected = {"status Erasing...",
                                             "status Loading...",
                                             "range 0-100",
                                             "pos 0",
                                             "show bar",
                                             "percent 0%",
                                             "show percent",
                                             "percent 0%",
                                             "pos 0",
                                             "percent 25%",
                                             "pos 25",
                                             "status Verifying...",
                                             "percent 50%",
                                             "pos 50",
                                             "percent 75%",
                                             "pos 75",
                                             "percent 100%"};
  EXPECT_EQ(host_.Events, expected);
  EXPECT_EQ(host_.Pumps, 4);
  // Seven line changes and the pause after activation.
  EXPECT_EQ(host_.Pauses, std::vector<unsigned>(8, 100));
  EXPECT_EQ(device_->CurrentState(), sim::Device::State::Application);
}

TEST_F(DialogVectorTest, TheSameLoaderStateServesTheNextRun) {
  const std::string file = dir_.File("app.s19");
  WriteImage(file, {{0x08000000, Pattern(64, 3)}});
  auto words = DialogVector(dir_.File("load"), "/dev/varnel-sim", file);
  ASSERT_EQ(RunLoader(state_, host_, words), 0) << state_.LastErrorText();
  WriteImage(file, {{0x08000000, Pattern(64, 77)}});
  ASSERT_EQ(RunLoader(state_, host_, words), 0) << state_.LastErrorText();
  EXPECT_EQ(Flash(0x08000000, 64), Pattern(64, 77));
}

TEST_F(DialogVectorTest, AFileOutsideTheMapFailsTheRunBeforeTheChipIsErased) {
  const std::string file = dir_.File("far.hex");
  WriteImage(file, {{0x20000000, Pattern(16, 1)}});
  Fill(0x00);
  auto words = DialogVector(dir_.File("load"), "/dev/varnel-sim", file);
  ASSERT_EQ(RunLoader(state_, host_, words), 1);
  EXPECT_EQ(state_.LastErrorText(), file + " holds no data inside the device's flash.");
  EXPECT_TRUE(host_.Only("status").empty());
  EXPECT_EQ(device_->ReceivedBytes(), 0u);
  EXPECT_EQ(Flash(0x08000000, 16), std::vector<uint8_t>(16, 0x00));
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
}

}  // namespace
}  // namespace varnel::test
