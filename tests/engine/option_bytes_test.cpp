// "-o" (option bytes to and from files and values), "-p" (protection) and "-r" (go).
#include <gtest/gtest.h>

#include "engine/run.h"
#include "engine_fixture.h"

namespace varnel::test {
namespace {

class OptionBytesTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base class goes first, because WriteMap() needs the test folder.
    EngineTest::SetUp();
    WriteMap("T", MapText(8));
  }
  // The first 16 bytes, the length of an option file in all three layouts, as a copy that later
  // writes do not change.
  std::vector<uint8_t> DeviceOptions() const {
    const auto& options = device_->DeviceMemory().Options();
    return std::vector<uint8_t>(options.begin(), options.begin() + 16);
  }
  // Gives an empty vector when the file cannot be opened or does not hold exactly one element, so
  // callers check the size before they trust the content. The address of the element is left in
  // fileAddress_.
  std::vector<uint8_t> FileBytes(const std::string& file) {
    std::unique_ptr<CMyImage> image;
    EXPECT_EQ(OpenImageFile(file.c_str(), image), ImageOk);
    if (!image || image->ElementCount() != 1) return {};
    auto view = image->ElementView(0);
    fileAddress_ = view.Address;
    // Copied because the view points into the image, which is destroyed on return.
    return std::vector<uint8_t>(view.Data, view.Data + view.Size);
  }
  // Set by FileBytes() only when it succeeds; after a failure it keeps its earlier value.
  uint32_t fileAddress_ = 0;
};

TEST(OptionFile, LayoutsOfTheThreeFamilies) {
  OptionValues v;
  // All eight values differ, so two that change places cannot go unnoticed.
  v.User = 0x34;
  v.RDP = 0x12;
  v.Data0 = 0x56;
  v.Data1 = 0x78;
  v.WRP0 = 0x9A;
  v.WRP1 = 0xBC;
  v.WRP2 = 0xDE;
  v.WRP3 = 0xF0;
  using Bytes = std::array<uint8_t, 16>;
  // Here each value is followed by its complement: 0x12 by 0xED, 0x34 by 0xCB.
  EXPECT_EQ(engine::LayOutOptionFile(0x1FFFF800, v),
            (Bytes{0x12, 0xED, 0x34, 0xCB, 0x56, 0xA9, 0x78, 0x87, 0x9A, 0x65, 0xBC, 0x43, 0xDE,
                   0x21, 0xF0, 0x0F}));
  // Here values and complements are 16-bit words, low byte first: RDP is 12 00 with the complement
  // ED FF. WRP0 and WRP1 share a word, 9A BC, followed by 65 43. Data0 and Data1 have no place.
  EXPECT_EQ(engine::LayOutOptionFile(0x1FF80000, v),
            (Bytes{0x12, 0x00, 0xED, 0xFF, 0x34, 0x00, 0xCB, 0xFF, 0x9A, 0xBC, 0x65, 0x43, 0xDE,
                   0xF0, 0x21, 0x0F}));
  // User comes before RDP here and there are no complements. Only WRP0 and WRP1 follow, at offsets
  // 8 and 9; the rest is filled with 0xFF.
  EXPECT_EQ(engine::LayOutOptionFile(0x1FFFC000, v),
            (Bytes{0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9A, 0xBC, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF}));
  struct Case {
    uint32_t Address;
    // What decoding gives back. A value the layout has no room for does not survive: Data0 returns
    // as 0x00 from 0x1FF80000 and as 0xFF from 0x1FFFC000.
    uint8_t Data0, Wrp2;
  } cases[] = {{0x1FFFF800, 0x56, 0xDE}, {0x1FF80000, 0x00, 0xDE}, {0x1FFFC000, 0xFF, 0xFF}};
  for (const Case& c : cases) {
    auto bytes = engine::LayOutOptionFile(c.Address, v);
    OptionValues back = DecodeOptionBytes(c.Address, bytes.data());
    EXPECT_EQ(back.RDP, 0x12);
    EXPECT_EQ(back.User, 0x34);
    EXPECT_EQ(back.WRP0, 0x9A);
    EXPECT_EQ(back.WRP1, 0xBC);
    EXPECT_EQ(back.Data0, c.Data0);
    EXPECT_EQ(back.WRP2, c.Wrp2);
  }
}

TEST_F(OptionBytesTest, GetAndSetRoundTripInEveryLayout) {
  for (uint16_t productId : {uint16_t{0x414}, uint16_t{0x413}, uint16_t{0x416}}) {
    SCOPED_TRACE(productId);
    sim::DeviceConfig config;
    config.ProductId = productId;
    MakeDevice(config);
    const std::vector<uint8_t> factory = DeviceOptions();
    const std::string file = dir_.File("ob" + std::to_string(productId) + ".hex");
    ASSERT_EQ(Run(Join(Connect(), {"-o", "--get", "--fn", file})), 0) << state_.LastErrorText();
    const std::vector<uint8_t> saved = FileBytes(file);
    ASSERT_EQ(saved.size(), 16u);
    EXPECT_EQ(fileAddress_, state_.Link.OptionBytesAddress);

    // Change the user data through values, then put the saved file back.
    ASSERT_EQ(Run(Join(Connect(), {"-o", "--set", "--vals", "--User", "3", "-v"})), 0);
    EXPECT_NE(DeviceOptions(), factory);
    ASSERT_EQ(Run(Join(Connect(), {"-o", "--set", "--fn", file})), 0) << state_.LastErrorText();
    // The values are back; at 0x1FF80000 the device write puts 0x00 where the factory had the
    // high bytes of the complement words, which no value depends on.
    std::vector<uint8_t> now = DeviceOptions();
    std::vector<uint8_t> expected = factory;
    if (productId == 0x416) expected[3] = expected[7] = 0x00;
    EXPECT_EQ(now, expected);
    const std::string again = dir_.File("again.s19");
    ASSERT_EQ(Run(Join(Connect(), {"-o", "--get", "--fn", again})), 0);
    EXPECT_EQ(FileBytes(again), saved);
  }
}

TEST_F(OptionBytesTest, ValuesTakeTheirKeysAndKeepTheRest) {
  ASSERT_EQ(Run(Join(Connect(), {"-o", "--set", "--vals", "--Data0", "0xAB", "--WRP3", "7F",
                                 "--lcs", "-Rts", "--Hi"})),
            0)
      << state_.LastErrorText();
  const auto options = DeviceOptions();
  EXPECT_EQ(options[0], 0xA5);  // RDP kept: not protected
  EXPECT_EQ(options[4], 0xAB);
  EXPECT_EQ(options[5], 0x54);
  EXPECT_EQ(options[14], 0x7F);
  EXPECT_EQ(host_.Pauses.back(), 100u);  // "-Rts" ended the key list and ran
}

TEST_F(OptionBytesTest, AFileWithTwoElementsWritesNothingAndFailsTheRun) {
  const std::string file = dir_.File("two.hex");
  WriteImage(file, {{0x1FFFF800, std::vector<uint8_t>(16, 0)}, {0x1FFFF900, {1}}});
  const auto before = DeviceOptions();
  ASSERT_EQ(Run(Join(Connect(), {"-o", "--set", "--fn", file, "-v"})), 1);
  EXPECT_EQ(state_.LastErrorText(), file + " holds no option bytes at 0x1FFFF800.");
  EXPECT_EQ(DeviceOptions(), before);
}

TEST_F(OptionBytesTest, GetWithoutAFileNameIsRefused) {
  EXPECT_EQ(Run(Join(Connect(), {"-o", "--get", "--x", "y"})), 1);
  EXPECT_EQ(state_.LastErrorText(), "Cannot write to file .");
}

TEST_F(OptionBytesTest, ReadAndWriteProtectionOnAndOff) {
  ASSERT_EQ(Run(Join(Connect(), {"-p", "--ewp", "2", "0", "3"})), 0) << state_.LastErrorText();
  EXPECT_TRUE(device_->DeviceMemory().WrpBitProtected(0));
  EXPECT_FALSE(device_->DeviceMemory().WrpBitProtected(1));
  EXPECT_TRUE(device_->DeviceMemory().WrpBitProtected(3));
  ASSERT_EQ(Run(Join(Connect(), {"-p", "--dwp"})), 0) << state_.LastErrorText();
  EXPECT_FALSE(device_->DeviceMemory().WrpBitProtected(0));

  device_->DeviceMemory().Flash()[0] = 0x00;
  ASSERT_EQ(Run(Join(Connect(), {"-p", "--erp"})), 0) << state_.LastErrorText();
  EXPECT_TRUE(device_->DeviceMemory().ReadoutProtected());
  // Read protected: the download is refused at its first write.
  const std::string file = dir_.File("app.hex");
  WriteImage(file, {{0x08000000, Pattern(16, 1)}});
  EXPECT_EQ(Run(Join(Connect(), {"-d", "--fn", file})), 1);
  EXPECT_EQ(state_.LastErrorText(), "The flash may be read protected.");
  ASSERT_EQ(Run(Join(Connect(), {"-p", "--drp"})), 0) << state_.LastErrorText();
  EXPECT_FALSE(device_->DeviceMemory().ReadoutProtected());
  EXPECT_EQ(device_->DeviceMemory().Flash()[0], 0xFF);  // unprotecting erases the flash
}

TEST_F(OptionBytesTest, EveryRefusalFailsTheRunWithItsCause) {
  const auto fault = [](sim::FaultKind kind, uint8_t code, uint32_t occurrence = 1,
                        uint32_t answer = 1) {
    sim::Fault f;
    f.Kind = kind;
    f.Code = code;
    f.Occurrence = occurrence;
    f.Answer = answer;
    return f;
  };
  const std::string file = dir_.File("ob.hex");
  struct Case {
    std::vector<std::string> Words;
    sim::Fault Fault;
    std::string Message;
    std::string Cause;
  } cases[] = {
      {{"-o", "--get", "--fn", file},
       fault(sim::FaultKind::Nack, 0x11),
       "Option bytes could not be read.",
       "READ MEMORY (0x11) at 0x1FFFF800: NACK (0x1F) to the command code"},
      {{"-o", "--set", "--vals", "--Data0", "5A"},
       fault(sim::FaultKind::Nack, 0x11),
       "Option bytes could not be read.",
       "READ MEMORY (0x11) at 0x1FFFF800: NACK (0x1F) to the command code"},
      {{"-o", "--set", "--vals", "--Data0", "5A"},
       fault(sim::FaultKind::Nack, 0x31),
       "Option bytes could not be written.",
       "WRITE MEMORY (0x31) at 0x1FFFF800: NACK (0x1F) to the command code"},
      {{"-o", "--set", "--vals", "--Data0", "5A"},
       fault(sim::FaultKind::Silence, 0x7F, 2),
       "The boot loader did not answer again after the option-byte write; reset the device and "
       "try again.",
       "activation (0x7F): time-out waiting for the answer to the wake byte (0 of 1 bytes); no "
       "answer to a second 0x7F either"},
      {{"-p", "--erp"},
       fault(sim::FaultKind::Nack, 0x82),
       "Read protection could not be set.",
       "READOUT PROTECT (0x82): NACK (0x1F) to the command code"},
      {{"-p", "--drp"},
       fault(sim::FaultKind::Nack, 0x92, 1, 2),
       "Read protection could not be removed.",
       "READOUT UNPROTECT (0x92): NACK (0x1F) to the finished work"},
      {{"-p", "--ewp", "1", "3"},
       fault(sim::FaultKind::Nack, 0x63),
       "Write protection could not be set.",
       "WRITE PROTECT (0x63): NACK (0x1F) to the command code"},
      {{"-p", "--dwp"},
       fault(sim::FaultKind::Nack, 0x73),
       "Write protection could not be removed.",
       "WRITE UNPROTECT (0x73): NACK (0x1F) to the command code"},
      {{"-p", "--dwp"},
       fault(sim::FaultKind::Silence, 0x7F, 2),
       "The boot loader did not answer again after the protection change; reset the device and "
       "try again.",
       "activation (0x7F): time-out waiting for the answer to the wake byte (0 of 1 bytes); no "
       "answer to a second 0x7F either"},
      {{"-r", "--a", "08000000"},
       fault(sim::FaultKind::Nack, 0x21, 1, 2),
       "The device refused to run the code at 0x08000000.",
       "GO (0x21) at 0x08000000: NACK (0x1F) to the address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Words) + " " + c.Message);
    sim::DeviceConfig config;
    config.Faults.push_back(c.Fault);
    sim::Fault second = c.Fault;  // a device that stays silent stays silent at a second 0x7F
    if (c.Fault.Code == 0x7F) {
      second.Occurrence = 3;
      config.Faults.push_back(second);
    }
    MakeDevice(config);
    EXPECT_EQ(Run(Join(Connect(), c.Words)), 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.LastError.Cause, c.Cause);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(OptionBytesTest, GoRunsTheApplication) {
  ASSERT_EQ(Run(Join(Connect(), {"-r", "--a", "08000000"})), 0) << state_.LastErrorText();
  EXPECT_EQ(device_->CurrentState(), sim::Device::State::Application);
  MakeDevice(sim::DeviceConfig{});
  ASSERT_EQ(Run(Join(Connect(), {"-r", "--fn", "anything"})), 0) << state_.LastErrorText();
  EXPECT_EQ(device_->CurrentState(), sim::Device::State::Application);
}

}  // namespace
}  // namespace varnel::test
