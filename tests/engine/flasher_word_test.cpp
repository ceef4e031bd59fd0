// "-F" against the simulated device whose emulated core runs the RAM flasher: the run's erase,
// download, verify, compare and read go through it, its refusals fail the run in their classes,
// and faults on the line never end a run with 0 and a wrong flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

constexpr uint8_t kGo = 0x21, kErase = 0x43, kRead = 0x11, kWrite = 0x31;

class FlasherWordTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(16));
    image_ = dir_.File("app.hex");
    data_ = Pattern(0x3000, 5);  // six pages, the last two in part
    data_.resize(0x2A01, 0x77);  // an odd end
    WriteImage(image_, {{0x08000000, data_}});
  }
  void Start(sim::DeviceConfig config) {
    config.FlashTiming = true;
    MakeDevice(config);
  }
  // The bootloader commands after GO started the flasher.
  std::vector<uint8_t> CodesAfterGo() const {
    const auto& codes = device_->ReceivedCodes();
    const auto go = std::find(codes.begin(), codes.end(), kGo);
    return go == codes.end() ? std::vector<uint8_t>{} : std::vector<uint8_t>(go + 1, codes.end());
  }
  int RunF(const std::vector<std::string>& words) {
    return Run(Join(Join(Connect(), {"-F", "--br", "921600"}), words));
  }

  std::string image_;
  std::vector<uint8_t> data_;
};

TEST_F(FlasherWordTest, EraseDownloadAndVerifyGoThroughTheFlasher) {
  Start({});
  Fill(0x00);
  state_.Record.Wanted = true;
  ASSERT_EQ(RunF({"-e", "--all", "-d", "--fn", image_, "--v"}), 0)
      << state_.LastErrorText() << " / " << state_.LastError.Cause;
  EXPECT_EQ(Flash(0x08000000, data_.size()), data_);
  EXPECT_EQ(Flash(0x08000000 + static_cast<uint32_t>(data_.size()), 0x100),
            std::vector<uint8_t>(0x100, 0xFF));
  // Nothing of the job went to the ROM bootloader; the board is back in it at the end.
  device_->Advance(1000000);  // the flasher's reset, right after its last answer
  const std::vector<uint8_t> after = CodesAfterGo();
  for (uint8_t code : {kErase, kRead, kWrite}) {
    EXPECT_EQ(std::count(after.begin(), after.end(), code), 0) << int{code};
  }
  EXPECT_EQ(device_->CurrentState(), sim::Device::State::WaitInit);
  EXPECT_EQ(state_.Record.Flasher, "varnel-flasher 1.0");
  EXPECT_EQ(state_.Record.Verification, "crc32");
}

TEST_F(FlasherWordTest, CompareAndReadGoThroughTheFlasher) {
  Start({});
  auto& flash = device_->DeviceMemory().Flash();
  std::copy(data_.begin(), data_.end(), flash.begin());
  const std::string upload = dir_.File("up.bin");
  ASSERT_EQ(RunF({"-Cmp", "--fn", image_, "-u", "--fn", upload}), 0) << state_.LastError.Cause;
  std::ifstream in(upload, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ(file, Flash(0x08000000, 16 * 0x800));

  flash[0x1235] ^= 0x01;
  EXPECT_EQ(RunF({"-Cmp", "--fn", image_}), 1);
  EXPECT_EQ(state_.LastError.Class, ExitClass::WriteFailed);
  EXPECT_NE(state_.LastError.Cause.find("0x08001235"), std::string::npos) << state_.LastError.Cause;
}

TEST_F(FlasherWordTest, RefusalsFailInTheirClasses) {
  struct Case {
    const char* What;
    std::function<void(sim::DeviceConfig&)> Setup;
    std::vector<std::string> Words;
    ExitClass Class;
    const char* Named;  // in the message or the cause
  };
  const std::vector<Case> cases = {
      {"a write-protected page",
       [](sim::DeviceConfig& c) { c.Wrp = 0xFFFFFFFD; },  // pages 2-3
       {"-d", "--fn", "IMAGE"},
       ExitClass::Protected,
       "page 2"},
      {"a cell that keeps a wrong value",
       [](sim::DeviceConfig& c) { c.CorruptBytes = {0x08001802}; },
       {"-e", "--all", "-d", "--fn", "IMAGE", "--v"},
       ExitClass::WriteFailed,
       "0x08001802"},
      {"read protection",
       [](sim::DeviceConfig& c) { c.Rdp = true; },
       {"-e", "--all"},
       ExitClass::Protected,
       "RAM flasher cannot be loaded"},
      {"a flasher that does not start",
       [](sim::DeviceConfig& c) { c.RunRamCode = false; },
       {"-e", "--all"},
       ExitClass::NoAnswer,
       "did not start"},
      {"a reset during a write",
       [](sim::DeviceConfig& c) { c.RamResetAtByte = 3000; },
       {"-e", "--all", "-d", "--fn", "IMAGE", "--v"},
       ExitClass::NoAnswer,
       ""},
  };
  for (const Case& c : cases) {
    sim::DeviceConfig config;
    c.Setup(config);
    Start(config);
    std::vector<std::string> words = c.Words;
    std::replace(words.begin(), words.end(), std::string("IMAGE"), image_);
    EXPECT_EQ(RunF(words), 1) << c.What;
    EXPECT_EQ(state_.LastError.Class, c.Class) << c.What << ": " << state_.LastErrorText();
    const std::string said = state_.LastErrorText() + " " + state_.LastError.Cause;
    EXPECT_NE(said.find(c.Named), std::string::npos) << c.What << ": " << said;
  }
}

TEST_F(FlasherWordTest, LostAndDamagedBytesAreSentAgainNeverLeftWrong) {
  struct Case {
    const char* What;
    std::vector<uint64_t> Lost, Flipped;
    bool Recovers;  // false: a frame is damaged in every attempt, and the run fails
  } cases[] = {
      {"a byte lost in a write", {2500}, {}, true},
      {"a byte damaged in a write", {}, {4100}, true},
      {"faults in several frames", {900}, {9000, 15000}, true},
      {"the same frame damaged in every attempt", {900, 6000}, {3000}, false},
  };
  for (const Case& c : cases) {
    sim::DeviceConfig config;
    config.RamLostBytes = c.Lost;
    config.RamFlippedBytes = c.Flipped;
    Start(config);
    Fill(0x00);
    const int result = RunF({"-e", "--all", "-d", "--fn", image_, "--v"});
    // Sent again and taken: the run succeeds, and then the flash holds the image. A run that
    // gives up says why.
    EXPECT_EQ(result, c.Recovers ? 0 : 1) << c.What << ": " << state_.LastError.Cause;
    if (result != 0) {
      EXPECT_NE(state_.LastError.Cause.find("attempts"), std::string::npos) << c.What;
    } else {
      EXPECT_EQ(Flash(0x08000000, data_.size()), data_) << c.What;
    }
  }
}

TEST_F(FlasherWordTest, BootloaderStepsAndLineChangesGetTheBoardBack) {
  Start({});
  const std::string options = dir_.File("ob.bin");
  // The option bytes are the ROM bootloader's: the flasher leaves, the bootloader is activated
  // again at the rate the flasher was loaded at; the final line changes find it there too.
  ASSERT_EQ(RunF({"-e", "--all", "-d", "--fn", image_, "-o", "--get", "--fn", options, "-Rts",
                  "--Lo", "--Hi"}),
            0)
      << state_.LastErrorText() << " / " << state_.LastError.Cause;
  EXPECT_EQ(Flash(0x08000000, data_.size()), data_);
  EXPECT_EQ(ReadText(options).size(), 16u);
  const std::vector<uint8_t> after = CodesAfterGo();
  EXPECT_NE(std::find(after.begin(), after.end(), kRead), after.end());  // the option bytes
  EXPECT_EQ(state_.Link.SerialPort.BaudRate, 115200);
}

TEST_F(FlasherWordTest, TheWordNeedsAMapAndARate) {
  Start({});
  EXPECT_EQ(Run({"-c", "--pn", "/dev/varnel-sim", "-F", "--br", "115200"}), 1);
  EXPECT_EQ(state_.LastError.Class, ExitClass::Usage);
  EXPECT_EQ(Run(Join(Connect(), {"-F", "--br", "fast"})), 1);
  EXPECT_EQ(state_.LastErrorText(), "Bad parameter [fast].");
}

}  // namespace
}  // namespace varnel::test
