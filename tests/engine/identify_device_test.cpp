// "--identify": the read-only survey against the in-process simulated device, per product line,
// with and without read protection, in both acknowledge variants; its failures; the map ranking;
// the JSON text.
#include "engine/identify_device.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

constexpr uint32_t kKiB = 1024;

// One identity_ serves all the surveys of a test, so a run has to replace what the previous one
// left. The third case of the first test, for example, expects no flash size right after a case
// that found 256 KB.
class IdentifyDeviceTest : public EngineTest {
 protected:
  // Maps of the test folder, named for what they describe, with their products.
  void WriteMaps() {
    // Page count times page size gives the flash a map describes: 256 pages of 2 KiB make 512 KiB
    // here, and 512 pages of 256 bytes make the 128 KiB of L1_128. The names carry these sizes, so
    // the expected lists below can be checked by reading them.
    WriteMap("HD512", MapText(256, 2 * kKiB, "FF", "ProductId=0x414\n"));
    // Written without the 0x prefix on purpose: the tests expect this map for product 0x414 too,
    // so both spellings have to be read as hexadecimal.
    WriteMap("HD256", MapText(128, 2 * kKiB, "FF", "ProductId=414\n"));
    WriteMap("MD128", MapText(128, 1 * kKiB, "FF", "ProductId=0x410\n"));
    WriteMap("F4_512", MapText(4, 128 * kKiB, "FF", "ProductId=0x413\n"));
    WriteMap("F4_1024", MapText(8, 128 * kKiB, "FF", "ProductId=0x413\n"));
    WriteMap("F2_1024", MapText(8, 128 * kKiB, "FF", "ProductId=0x411\n"));
    WriteMap("L1_128", MapText(512, 256, "FF", "ProductId=0x416\n"));
    // Same size as HD512 but with no product given. No expected list contains it, so a map that
    // fits by size alone must not be offered.
    WriteMap("NoProduct", MapText(256, 2 * kKiB));
  }

  // The default words are a complete, working connection. Passing an empty vector is different
  // from passing nothing: it runs the survey with no option words at all.
  int Identify(std::vector<std::string> words = {"--pn", "/dev/varnel-sim", "--br", "115200",
                                                 "--co", "ON"}) {
    // Word zero stands for the program's own path. The "Map" folder is looked for beside it, so it
    // has to lie in the test folder for WriteMaps() to have any effect.
    words.insert(words.begin(), dir_.File("load"));
    return IdentifyDevice(state_, host_, words, identity_);
  }

  // Keeps the order of the list, so comparing the names checks the ranking as well as the choice
  // of maps.
  static std::vector<std::string> Names(const std::vector<MapMatch>& maps) {
    std::vector<std::string> names;
    for (const MapMatch& map : maps) names.push_back(map.Name);
    return names;
  }

  DeviceIdentity identity_;
};

using Bytes = std::vector<uint8_t>;

TEST_F(IdentifyDeviceTest, EachLineIsSurveyedWithReadsOnlyAndNothingChanges) {
  struct Case {
    uint16_t Product;
    uint32_t FlashKb;  // 0: the product's own size
    bool Rdp;
    bool Ack75;
    const char* Line;
    uint32_t SizeRegister;  // 0: none read
    std::optional<uint32_t> ReadKb;
    uint32_t OptionAddress;
    std::vector<std::string> Maps;
    Bytes Codes;  // what the device took in
  };
  const std::optional<uint32_t> none;
  const Case cases[] = {
      {0x414,
       0,
       false,
       false,
       "F1 high-density",
       0x1FFFF7E0,
       512,
       0x1FFFF800,
       {"HD512", "HD256"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11}},
      {0x414,
       256,
       false,
       false,
       "F1 high-density",
       0x1FFFF7E0,
       256,
       0x1FFFF800,
       {"HD256"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11}},
      {0x414,
       0,
       true,
       false,
       "F1 high-density",
       0x1FFFF7E0,
       none,
       0x1FFFF800,
       {"HD256", "HD512"},
       {0x7F, 0x00, 0x01, 0x02, 0x11}},
      {0x414,
       0,
       false,
       true,
       "F1 high-density",
       0x1FFFF7E0,
       512,
       0x1FFFF800,
       {"HD512", "HD256"},
       {0x7F, 0x01, 0x02, 0x11, 0x11, 0x11}},
      {0x410,
       0,
       false,
       false,
       "F1 medium-density",
       0x1FFFF7E0,
       128,
       0x1FFFF800,
       {"MD128"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11}},
      {0x413,
       0,
       false,
       false,
       "F405/F407/F415/F417",
       0x1FFF7A22,
       1024,
       0x1FFFC000,
       {"F4_1024", "F4_512"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11}},
      {0x413,
       512,
       true,
       false,
       "F405/F407/F415/F417",
       0x1FFF7A22,
       none,
       0x1FFFC000,
       {"F4_512", "F4_1024"},
       {0x7F, 0x00, 0x01, 0x02, 0x11}},
      {0x416,
       0,
       false,
       false,
       "L1 Cat.1",
       0x1FF8004C,
       128,
       0x1FF80000,
       {"L1_128"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11}},
      {0x416,
       0,
       true,
       true,
       "L1 Cat.1",
       0x1FF8004C,
       none,
       0x1FF80000,
       {"L1_128"},
       {0x7F, 0x01, 0x02, 0x11}},
      // No flash-size register: protection is learnt from the option bytes alone.
      {0x411,
       0,
       false,
       false,
       "F2",
       0,
       none,
       0x1FFFC000,
       {"F2_1024"},
       {0x7F, 0x00, 0x01, 0x02, 0x11}},
      {0x411,
       0,
       true,
       false,
       "F2",
       0,
       none,
       0x1FFFC000,
       {"F2_1024"},
       {0x7F, 0x00, 0x01, 0x02, 0x11}},
      {0x440,
       0,
       false,
       false,
       "F05x/F030x8",
       0x1FFFF7CC,
       64,
       0x1FFFF800,
       {},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11}},
  };
  WriteMaps();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << c.Product << (c.Rdp ? " rdp" : "") << (c.Ack75 ? " 0x75" : ""));
    sim::DeviceConfig config;
    config.ProductId = c.Product;
    config.FlashSize = c.FlashKb * kKiB;
    config.Rdp = c.Rdp;
    config.Ack75 = c.Ack75;
    MakeDevice(config);
    const std::vector<uint8_t> flashBefore = device_->DeviceMemory().Flash();
    const std::vector<uint8_t> optionsBefore = device_->DeviceMemory().Options();

    ASSERT_EQ(Identify(), 0) << state_.LastErrorText();
    EXPECT_EQ(device_->ReceivedCodes(), c.Codes);
    EXPECT_EQ(device_->DeviceMemory().Flash(), flashBefore);
    EXPECT_EQ(device_->DeviceMemory().Options(), optionsBefore);
    EXPECT_EQ(device_->Resets(), 0u);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);

    EXPECT_EQ(identity_.AckVariant, c.Ack75 ? 0x75 : 0x79);
    EXPECT_EQ(identity_.Version, device_->Version());
    EXPECT_EQ(identity_.CommandsListed, !c.Ack75);
    if (!c.Ack75) {
      EXPECT_EQ(identity_.Commands, device_->CommandList());
    }
    ASSERT_TRUE(identity_.VersionOptionBytes.has_value());
    EXPECT_EQ(*identity_.VersionOptionBytes, (Bytes{0x00, 0x00}));
    ASSERT_TRUE(identity_.ProductId.has_value());
    EXPECT_EQ(*identity_.ProductId, c.Product);
    ASSERT_NE(identity_.Line, nullptr);
    EXPECT_STREQ(identity_.Line->Name, c.Line);
    EXPECT_EQ(identity_.ReadProtection, c.Rdp ? Protection::On : Protection::Off);
    EXPECT_EQ(identity_.ProtectionNote, c.Rdp ? "READ MEMORY refused" : "READ MEMORY answered");
    EXPECT_EQ(identity_.FlashSizeKb, c.ReadKb);
    EXPECT_EQ(identity_.FlashSizeRegister, c.SizeRegister);
    EXPECT_EQ(identity_.Line->OptionBytesAddress, c.OptionAddress);
    if (c.Rdp) {
      EXPECT_FALSE(identity_.OptionBytes.has_value());
      EXPECT_EQ(identity_.OptionBytesNote, "read protection is on");
    } else {
      ASSERT_TRUE(identity_.OptionBytes.has_value());
      EXPECT_EQ(*identity_.OptionBytes, Bytes(optionsBefore.begin(), optionsBefore.begin() + 16));
    }
    EXPECT_EQ(Names(identity_.Maps), c.Maps);
  }
}

TEST_F(IdentifyDeviceTest, FailuresToConnectHaveTheMessagesOfConnectAndIdentify) {
  struct Case {
    std::optional<sim::Fault> Fault;
    std::vector<std::string> Words;
    std::string Message;
  } cases[] = {
      {sim::Fault{sim::FaultKind::Silence, 0x7F, sim::kEveryOccurrence},
       {},
       "No response from the target, the boot loader cannot be started.\nPlease verify the boot "
       "mode configuration, reset your device and try again."},
      {sim::Fault{sim::FaultKind::Garbage, 0x7F},
       {},
       "Unrecognized device... Please reset your device and try again."},
      {sim::Fault{sim::FaultKind::Nack, 0x00}, {}, "Device activation failed."},
      // Nothing but the option words of "-c": another command is refused before anything goes
      // out, and so is a stray word, also at the end.
      {std::nullopt, {"--pn", "/dev/varnel-sim", "-e", "--all"}, "Bad parameter [-e]."},
      {std::nullopt, {"--pn", "/dev/varnel-sim", "-r"}, "Bad parameter [-r]."},
      {std::nullopt,
       {"--pn", "/dev/varnel-sim", "stray", "--br", "9600"},
       "Bad parameter [stray]."},
      {std::nullopt, {"--pn", "/dev/varnel-sim", "stray"}, "Bad parameter [stray]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    sim::DeviceConfig config;
    if (c.Fault) config.Faults.push_back(*c.Fault);
    if (c.Fault && c.Fault->Kind == sim::FaultKind::Silence) {
      sim::Fault second = *c.Fault;
      second.Occurrence = 2;  // silent to the second wake byte too, which it would answer
      config.Faults.push_back(second);
    }
    MakeDevice(config);
    const int result = c.Words.empty() ? Identify() : Identify(c.Words);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
    if (!c.Fault) {
      EXPECT_EQ(device_->ReceivedBytes(), 0u);
    }
  }

  // No option words at all: the defaults of "-c", here a line whose lowered RTS holds the device
  // in reset.
  MakeDevice(sim::DeviceConfig{});
  EXPECT_EQ(Identify(std::vector<std::string>{}), 1);
  EXPECT_EQ(state_.LastErrorText().rfind("No response from the target", 0), 0u)
      << state_.LastErrorText();

  state_.Link.SerialPort.SetOpener([](const std::string&, std::string&) { return nullptr; });
  EXPECT_EQ(Identify(), 1);
  EXPECT_EQ(state_.LastErrorText(),
            "Cannot open the com port, the port may\nbe in use by another application.");
}

TEST_F(IdentifyDeviceTest, WhatCannotBeLearntIsSaidAndTheRestStillAsked) {
  WriteMaps();
  struct Case {
    sim::Fault Fault;
    Bytes Codes;
    bool ProductId;
    std::optional<uint32_t> FlashKb;
    std::string FlashNote;
    bool OptionBytes;
    varnel::Protection Protection;
    std::vector<std::string> Maps;
  } cases[] = {
      // GET ID refused: no line, so no address to read.
      {sim::Fault{sim::FaultKind::Nack, 0x02},
       {0x7F, 0x00, 0x01, 0x02},
       false,
       std::nullopt,
       "no product ID",
       false,
       Protection::Unknown,
       {}},
      // The register's address refused: the option bytes are still read.
      {sim::Fault{sim::FaultKind::Nack, 0x11, 1, 2},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11},
       true,
       std::nullopt,
       "READ MEMORY (0x11) at 0x1FFFF7E0: NACK (0x1F) to the address",
       true,
       Protection::Off,
       {"HD256", "HD512"}},
      // GET VERSION failing mid-answer is no failure of the survey.
      {sim::Fault{sim::FaultKind::Silence, 0x01, 1, 1},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11, 0x11},
       true,
       512,
       "",
       true,
       Protection::Off,
       {"HD512", "HD256"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FlashNote);
    sim::DeviceConfig config;
    config.Faults.push_back(c.Fault);
    MakeDevice(config);
    ASSERT_EQ(Identify(), 0) << state_.LastErrorText();
    EXPECT_EQ(device_->ReceivedCodes(), c.Codes);
    EXPECT_EQ(identity_.ProductId.has_value(), c.ProductId);
    EXPECT_EQ(identity_.FlashSizeKb, c.FlashKb);
    if (!c.FlashKb) {
      EXPECT_EQ(identity_.FlashSizeNote, c.FlashNote);
    }
    EXPECT_EQ(identity_.OptionBytes.has_value(), c.OptionBytes);
    EXPECT_EQ(identity_.ReadProtection, c.Protection);
    EXPECT_EQ(Names(identity_.Maps), c.Maps);
  }
}

// The simulated device with the two option bytes of its GET VERSION answer replaced.
class VersionBytesDevice : public DevicePort {
 public:
  // Keeps a reference to the inner device, which must therefore outlive this object.
  VersionBytesDevice(sim::Device& inner, uint8_t enabled, uint8_t disabled)
      : inner_(inner), bytes_{enabled, disabled} {}
  void Receive(const uint8_t* data, size_t count) override {
    // The inner device goes first so that it handles the command in the normal way; only the
    // answer is altered, later, in Transmit().
    inner_.Receive(data, count);
    // The first 01 FE is GET VERSION; a later one may be the count of a READ MEMORY.
    if (count == 2 && data[0] == 0x01 && data[1] == 0xFE && !patched_) {
      // From here position_ counts the bytes of the answer: 0 is the acknowledge, 1 the version, 2
      // and 3 the two bytes to replace.
      position_ = 0;
      patched_ = true;
    }
  }
  size_t Transmit(uint8_t* out, size_t max) override {
    const size_t n = inner_.Transmit(out, max);
    // The position outlives the call, so an answer fetched in several pieces is patched at the
    // right place, and a call that yields no bytes does not advance it.
    for (size_t i = 0; i < n && position_ >= 0; ++i, ++position_) {
      if (position_ == 2 || position_ == 3) out[i] = bytes_[position_ - 2];
      // The loop's own increment follows, so -2 becomes -1, which is the idle value. The loop then
      // ends and later answers pass unchanged.
      if (position_ == 3) position_ = -2;
    }
    return n;
  }
  // The control lines go straight through, so the inner device still reacts to them as it would
  // without the wrapper.
  void SetRts(bool raised) override { inner_.SetRts(raised); }
  void SetDtr(bool raised) override { inner_.SetDtr(raised); }

 private:
  sim::Device& inner_;
  uint8_t bytes_[2];
  // Negative while no answer is being patched.
  int position_ = -1;
  // Set once and not cleared, so each connection that needs patched bytes needs a new object.
  bool patched_ = false;
};

TEST_F(IdentifyDeviceTest, ReadProtectionIsOnlyWhatACleanNackOfReadMemorySays) {
  // GET VERSION's two count bytes carry no checksum: counts that say "on" (or garbled ones) are
  // checked by a READ MEMORY, and only its clean NACK says "on". Garbage where the acknowledge
  // belongs says nothing.
  sim::Fault garbage{sim::FaultKind::Garbage, 0x11, 1, 1};
  garbage.Garbage = {0xAB};
  struct Case {
    uint16_t Product;
    uint8_t Enabled, Disabled;
    bool Rdp;
    std::optional<sim::Fault> Fault;
    varnel::Protection Protection;
    std::string Note;
  } cases[] = {
      {0x414, 2, 1, false, std::nullopt, Protection::Off, "READ MEMORY answered"},
      {0x414, 2, 1, true, std::nullopt, Protection::On, "READ MEMORY refused"},
      {0x414, 1, 1, false, std::nullopt, Protection::Off, "READ MEMORY answered"},
      {0x413, 2, 1, false, std::nullopt, Protection::Off, "READ MEMORY answered"},
      {0x414, 1, 1, false, garbage, Protection::Off, "READ MEMORY answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.Product << " " << int{c.Enabled} << c.Rdp);
    sim::DeviceConfig config;
    config.ProductId = c.Product;
    config.Rdp = c.Rdp;
    if (c.Fault) config.Faults.push_back(*c.Fault);
    MakeDevice(config);
    VersionBytesDevice patched(*device_, c.Enabled, c.Disabled);
    state_.Link.SerialPort.SetOpener(MemorySerialOpener(patched));
    ASSERT_EQ(Identify(), 0) << state_.LastErrorText();
    EXPECT_EQ(*identity_.VersionOptionBytes, (Bytes{c.Enabled, c.Disabled}));
    EXPECT_EQ(identity_.ReadProtection, c.Protection);
    EXPECT_EQ(identity_.ProtectionNote, c.Note);
  }

  // Garbage in place of every READ MEMORY acknowledge: protection stays unknown, with the reason.
  sim::DeviceConfig config;
  garbage.Occurrence = sim::kEveryOccurrence;
  config.Faults.push_back(garbage);
  MakeDevice(config);
  ASSERT_EQ(Identify(), 0) << state_.LastErrorText();
  EXPECT_EQ(identity_.ReadProtection, Protection::Unknown);
  EXPECT_EQ(identity_.ProtectionNote,
            "READ MEMORY (0x11) at 0x1FFFF800: 0xAB instead of the acknowledge 0x79 to the "
            "command code");
}

TEST_F(IdentifyDeviceTest, MapsRankExactThenPartialLargestFirstAndNeverLarger) {
  WriteMaps();
  // 512 pages of 2 KiB make 1024 KiB, so product 0x414 now has maps of three sizes.
  WriteMap("HD1024", MapText(512, 2 * kKiB, "FF", "ProductId=0x414\n"));
  struct Case {
    // Empty means that the size is not known.
    std::optional<uint32_t> FlashKb;
    std::vector<std::string> Names;
    // Runs parallel to Names. A size of 300 KiB has no exact map: HD256 fits partially, while
    // HD512 and HD1024 are larger than the flash and are left out. At 128 KiB all three are too
    // large, so the list is empty.
    std::vector<MapMatch::Fit> Fits;
  } cases[] = {
      {512, {"HD512", "HD256"}, {MapMatch::Fit::Exact, MapMatch::Fit::Partial}},
      {1024,
       {"HD1024", "HD512", "HD256"},
       {MapMatch::Fit::Exact, MapMatch::Fit::Partial, MapMatch::Fit::Partial}},
      {300, {"HD256"}, {MapMatch::Fit::Partial}},
      {128, {}, {}},
      {std::nullopt,
       {"HD256", "HD512", "HD1024"},
       {MapMatch::Fit::SizeUnknown, MapMatch::Fit::SizeUnknown, MapMatch::Fit::SizeUnknown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FlashKb.value_or(0));
    std::optional<uint32_t> bytes;
    // The search takes bytes while the survey reports KB; 300 becomes 307200. An unknown size is
    // passed on as an empty optional, not as 0.
    if (c.FlashKb) bytes = *c.FlashKb * kKiB;
    const std::vector<MapMatch> maps = MatchingMaps(dir_.Path() / "Map", 0x414, bytes);
    EXPECT_EQ(Names(maps), c.Names);
    std::vector<MapMatch::Fit> fits;
    for (const MapMatch& map : maps) fits.push_back(map.Kind);
    EXPECT_EQ(fits, c.Fits);
  }
  // Without a problem list, an unknown product and a folder that does not exist look the same: an
  // empty result.
  EXPECT_TRUE(MatchingMaps(dir_.Path() / "Map", 0x999, 512 * kKiB).empty());
  EXPECT_TRUE(MatchingMaps(dir_.Path() / "NoSuchFolder", 0x414, 512 * kKiB).empty());
}

// The search names what it could not look at, instead of a plain "none fits".
TEST_F(IdentifyDeviceTest, TheMapSearchNamesAMissingFolderAndMapsItCannotUse) {
  std::vector<std::string> problems;
  const std::filesystem::path missing = dir_.Path() / "NoSuchFolder";
  EXPECT_TRUE(MatchingMaps(missing, 0x414, 512 * kKiB, &problems).empty());
  EXPECT_EQ(problems, std::vector<std::string>{"There is no map folder " + missing.string() + "."});

  WriteMaps();
  WriteMap("Wraps", "[Product]\nProductId=0x414\n[P]\nAddress=FFFFFFFF\nSize=2\n");
  const std::filesystem::path folder = dir_.Path() / "Map" / "Folder.STmap";
  std::filesystem::create_directories(folder);
  problems.clear();
  const std::vector<MapMatch> maps =
      MatchingMaps(dir_.Path() / "Map", 0x414, 512 * kKiB, &problems);
  EXPECT_EQ(Names(maps), (std::vector<std::string>{"HD512", "HD256"}));
  std::sort(problems.begin(), problems.end());
  const std::string wraps = (dir_.Path() / "Map" / "Wraps.STmap").string();
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "Cannot read map " + folder.string() + " : Is a directory",
                "The map " + wraps +
                    " is refused, line 3: page P (0x00000002 bytes at 0xFFFFFFFF) reaches past "
                    "0xFFFFFFFF."}));
}
TEST_F(IdentifyDeviceTest, TheUniqueIdAndTheWriteProtectedPagesOfTheBestMap) {
  WriteMaps();
  const Bytes uid = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB};
  struct Case {
    const char* Name;
    uint16_t Product;
    bool Rdp;
    std::optional<uint32_t> Wrp;
    std::string UniqueId;  // the text line's value
    std::string WriteProtection;
  };
  const Case cases[] = {
      {"F1, pages 0-1", 0x414, false, 0xFFFFFFFE, "102132435465768798A9BACB (at 0x1FFFF7E8)",
       "pages 0-1 (0x08000000-0x08000FFF) are write protected (pages of HD512)"},
      {"F1, nothing protected", 0x414, false, std::nullopt,
       "102132435465768798A9BACB (at 0x1FFFF7E8)", "none"},
      {"F1, read protected", 0x414, true, std::nullopt, "unknown (read protection)",
       "unknown (read protection)"},
      {"L1, a bit of 1 protects 16 pages", 0x416, false, 0x00000001,
       "102132435465768798A9BACB (at 0x1FF80050)",
       "pages 0-15 (0x08000000-0x08000FFF) are write protected (pages of L1_128)"},
      {"F2: no unique ID known", 0x411, false, std::nullopt,
       "unknown (the product line has no unique ID we know of)", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sim::DeviceConfig config;
    config.ProductId = c.Product;
    config.Rdp = c.Rdp;
    config.Wrp = c.Wrp;
    config.UniqueId = uid;
    MakeDevice(config);
    ASSERT_EQ(Identify(), 0) << state_.LastErrorText();
    const std::string text = IdentityText(identity_);
    EXPECT_NE(text.find("Unique ID: " + c.UniqueId + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Write protection: " + c.WriteProtection + "\n"), std::string::npos)
        << text;
    EXPECT_TRUE(IdentityTrustworthy(identity_));
  }
}

TEST_F(IdentifyDeviceTest, AnAnswerThatTellsNothingCheckableIsNotTrusted) {
  WriteMaps();
  sim::DeviceConfig config;
  config.Faults = {sim::Fault{sim::FaultKind::Nack, 0x02}};  // no product ID, so no reads
  MakeDevice(config);
  ASSERT_EQ(Identify(), 0) << state_.LastErrorText();
  EXPECT_FALSE(IdentityTrustworthy(identity_));
  config.Faults.clear();
  MakeDevice(config);
  ASSERT_EQ(Identify(), 0) << state_.LastErrorText();
  EXPECT_TRUE(IdentityTrustworthy(identity_));
}

}  // namespace
}  // namespace varnel::test
