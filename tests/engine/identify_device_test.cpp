// "--identify": the read-only survey against the in-process simulated device, per product line,
// with and without read protection, in both acknowledge variants; its failures; the map ranking;
// the JSON writer.
#include "engine/identify_device.h"

#include <gtest/gtest.h>

#include "engine/json_writer.h"
#include "engine_fixture.h"

namespace varnel::test {
namespace {

constexpr uint32_t K = 1024;

class IdentifyDeviceTest : public EngineTest {
 protected:
  // Maps of the test folder, named for what they describe, with their products.
  void WriteMaps() {
    WriteMap("HD512", MapText(256, 2 * K, "FF", "ProductId=0x414\n"));
    WriteMap("HD256", MapText(128, 2 * K, "FF", "ProductId=414\n"));
    WriteMap("MD128", MapText(128, 1 * K, "FF", "ProductId=0x410\n"));
    WriteMap("F4_512", MapText(4, 128 * K, "FF", "ProductId=0x413\n"));
    WriteMap("F4_1024", MapText(8, 128 * K, "FF", "ProductId=0x413\n"));
    WriteMap("F2_1024", MapText(8, 128 * K, "FF", "ProductId=0x411\n"));
    WriteMap("L1_128", MapText(512, 256, "FF", "ProductId=0x416\n"));
    WriteMap("NoProduct", MapText(256, 2 * K));
  }

  int Identify(std::vector<std::string> words = {"--pn", "/dev/varnel-sim", "--br", "115200",
                                                 "--co", "ON"}) {
    words.insert(words.begin(), dir.File("load"));
    return IdentifyDevice(state, host, words, identity);
  }

  static std::vector<std::string> Names(const std::vector<MapMatch>& maps) {
    std::vector<std::string> names;
    for (const MapMatch& map : maps) names.push_back(map.Name);
    return names;
  }

  DeviceIdentity identity;
};

using Bytes = std::vector<uint8_t>;

TEST_F(IdentifyDeviceTest, EachLineIsSurveyedWithReadsOnlyAndNothingChanges) {
  struct Case {
    uint16_t product;
    uint32_t flashKb;  // 0: the product's own size
    bool rdp;
    bool ack75;
    const char* line;
    uint32_t sizeRegister;  // 0: none read
    std::optional<uint32_t> readKb;
    uint32_t optionAddress;
    std::vector<std::string> maps;
    Bytes codes;  // what the device took in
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
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
      {0x414,
       256,
       false,
       false,
       "F1 high-density",
       0x1FFFF7E0,
       256,
       0x1FFFF800,
       {"HD256"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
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
       {0x7F, 0x01, 0x02, 0x11, 0x11}},
      {0x410,
       0,
       false,
       false,
       "F1 medium-density",
       0x1FFFF7E0,
       128,
       0x1FFFF800,
       {"MD128"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
      {0x413,
       0,
       false,
       false,
       "F405/F407/F415/F417",
       0x1FFF7A22,
       1024,
       0x1FFFC000,
       {"F4_1024", "F4_512"},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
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
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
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
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
  };
  WriteMaps();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << c.product << (c.rdp ? " rdp" : "") << (c.ack75 ? " 0x75" : ""));
    sim::DeviceConfig config;
    config.product_id = c.product;
    config.flash_size = c.flashKb * K;
    config.rdp = c.rdp;
    config.ack75 = c.ack75;
    MakeDevice(config);
    const std::vector<uint8_t> flashBefore = device->memory().flash();
    const std::vector<uint8_t> optionsBefore = device->memory().options();

    ASSERT_EQ(Identify(), 0) << state.LastErrorText;
    EXPECT_EQ(device->received_codes(), c.codes);
    EXPECT_EQ(device->memory().flash(), flashBefore);
    EXPECT_EQ(device->memory().options(), optionsBefore);
    EXPECT_EQ(device->resets(), 0u);
    EXPECT_EQ(state.link.SerialPort.IsOpen, 0);

    EXPECT_EQ(identity.AckVariant, c.ack75 ? 0x75 : 0x79);
    EXPECT_EQ(identity.Version, device->version());
    EXPECT_EQ(identity.CommandsListed, !c.ack75);
    if (!c.ack75) {
      EXPECT_EQ(identity.Commands, device->CommandList());
    }
    ASSERT_TRUE(identity.VersionOptionBytes.has_value());
    EXPECT_EQ(*identity.VersionOptionBytes, (Bytes{0x00, 0x00}));
    ASSERT_TRUE(identity.ProductId.has_value());
    EXPECT_EQ(*identity.ProductId, c.product);
    ASSERT_NE(identity.Line, nullptr);
    EXPECT_STREQ(identity.Line->Name, c.line);
    EXPECT_EQ(identity.ReadProtection, c.rdp ? Protection::On : Protection::Off);
    EXPECT_EQ(identity.ProtectionNote, c.rdp ? "READ MEMORY refused" : "READ MEMORY answered");
    EXPECT_EQ(identity.FlashSizeKb, c.readKb);
    EXPECT_EQ(identity.FlashSizeRegister, c.sizeRegister);
    EXPECT_EQ(identity.Line->OptionBytesAddress, c.optionAddress);
    if (c.rdp) {
      EXPECT_FALSE(identity.OptionBytes.has_value());
      EXPECT_EQ(identity.OptionBytesNote, "read protection is on");
    } else {
      ASSERT_TRUE(identity.OptionBytes.has_value());
      EXPECT_EQ(*identity.OptionBytes, Bytes(optionsBefore.begin(), optionsBefore.begin() + 16));
    }
    EXPECT_EQ(Names(identity.Maps), c.maps);
  }
}

TEST_F(IdentifyDeviceTest, FailuresToConnectHaveTheMessagesOfConnectAndIdentify) {
  struct Case {
    std::optional<sim::Fault> fault;
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {sim::Fault{sim::Fault::Kind::Silence, 0x7F},
       {},
       "No response from the target, the boot loader cannot be started.\nPlease verify the boot "
       "mode configuration, reset your device and try again."},
      {sim::Fault{sim::Fault::Kind::Garbage, 0x7F},
       {},
       "Unrecognized device... Please reset your device and try again."},
      {sim::Fault{sim::Fault::Kind::Nack, 0x00}, {}, "Device activation failed."},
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
    SCOPED_TRACE(c.message);
    sim::DeviceConfig config;
    if (c.fault) config.faults.push_back(*c.fault);
    MakeDevice(config);
    const int result = c.words.empty() ? Identify() : Identify(c.words);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(state.LastErrorText, c.message);
    EXPECT_EQ(state.link.SerialPort.IsOpen, 0);
    if (!c.fault) {
      EXPECT_EQ(device->received_bytes(), 0u);
    }
  }

  // No option words at all: the defaults of "-c", here a line whose lowered RTS holds the device
  // in reset.
  MakeDevice(sim::DeviceConfig{});
  EXPECT_EQ(Identify(std::vector<std::string>{}), 1);
  EXPECT_EQ(state.LastErrorText.rfind("No response from the target", 0), 0u) << state.LastErrorText;

  state.link.SerialPort.SetOpener([](const std::string&, std::string&) { return nullptr; });
  EXPECT_EQ(Identify(), 1);
  EXPECT_EQ(state.LastErrorText,
            "Cannot open the com port, the port may\nbe in use by another application.");
}

TEST_F(IdentifyDeviceTest, WhatCannotBeLearntIsSaidAndTheRestStillAsked) {
  WriteMaps();
  struct Case {
    sim::Fault fault;
    Bytes codes;
    bool productId;
    std::optional<uint32_t> flashKb;
    std::string flashNote;
    bool optionBytes;
    Protection protection;
    std::vector<std::string> maps;
  } cases[] = {
      // GET ID refused: no line, so no address to read.
      {sim::Fault{sim::Fault::Kind::Nack, 0x02},
       {0x7F, 0x00, 0x01, 0x02},
       false,
       std::nullopt,
       "no product ID",
       false,
       Protection::Unknown,
       {}},
      // The register's address refused: the option bytes are still read.
      {sim::Fault{sim::Fault::Kind::Nack, 0x11, 1, 2},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11},
       true,
       std::nullopt,
       "the bootloader refused the address 0x1FFFF7E0",
       true,
       Protection::Off,
       {"HD256", "HD512"}},
      // GET VERSION failing mid-answer is no failure of the survey.
      {sim::Fault{sim::Fault::Kind::Silence, 0x01, 1, 1},
       {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11},
       true,
       512,
       "",
       true,
       Protection::Off,
       {"HD512", "HD256"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flashNote);
    sim::DeviceConfig config;
    config.faults.push_back(c.fault);
    MakeDevice(config);
    ASSERT_EQ(Identify(), 0) << state.LastErrorText;
    EXPECT_EQ(device->received_codes(), c.codes);
    EXPECT_EQ(identity.ProductId.has_value(), c.productId);
    EXPECT_EQ(identity.FlashSizeKb, c.flashKb);
    if (!c.flashKb) {
      EXPECT_EQ(identity.FlashSizeNote, c.flashNote);
    }
    EXPECT_EQ(identity.OptionBytes.has_value(), c.optionBytes);
    EXPECT_EQ(identity.ReadProtection, c.protection);
    EXPECT_EQ(Names(identity.Maps), c.maps);
  }
}

// The simulated device with the two option bytes of its GET VERSION answer replaced.
class VersionBytesDevice : public DevicePort {
 public:
  VersionBytesDevice(sim::Device& inner, uint8_t enabled, uint8_t disabled)
      : inner_(inner), bytes_{enabled, disabled} {}
  void Receive(const uint8_t* data, size_t count) override {
    inner_.Receive(data, count);
    // The first 01 FE is GET VERSION; a later one may be the count of a READ MEMORY.
    if (count == 2 && data[0] == 0x01 && data[1] == 0xFE && !patched_) {
      position_ = 0;
      patched_ = true;
    }
  }
  size_t Transmit(uint8_t* out, size_t max) override {
    const size_t n = inner_.Transmit(out, max);
    for (size_t i = 0; i < n && position_ >= 0; ++i, ++position_) {
      if (position_ == 2 || position_ == 3) out[i] = bytes_[position_ - 2];
      if (position_ == 3) position_ = -2;
    }
    return n;
  }
  void SetRts(bool raised) override { inner_.SetRts(raised); }
  void SetDtr(bool raised) override { inner_.SetDtr(raised); }

 private:
  sim::Device& inner_;
  uint8_t bytes_[2];
  int position_ = -1;
  bool patched_ = false;
};

TEST_F(IdentifyDeviceTest, OnF1GetVersionCountsTellReadProtectionBeforeAnyRead) {
  struct Case {
    uint16_t product;
    uint8_t enabled, disabled;
    Protection protection;
    Bytes codes;
  } cases[] = {
      {0x414, 2, 1, Protection::On, {0x7F, 0x00, 0x01, 0x02}},
      {0x414, 1, 1, Protection::Off, {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
      // Only the F1 bootloaders count there; elsewhere the bytes say nothing.
      {0x413, 2, 1, Protection::Off, {0x7F, 0x00, 0x01, 0x02, 0x11, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.product << " " << int{c.enabled});
    sim::DeviceConfig config;
    config.product_id = c.product;
    MakeDevice(config);
    VersionBytesDevice patched(*device, c.enabled, c.disabled);
    state.link.SerialPort.SetOpener(MemorySerialOpener(patched));
    ASSERT_EQ(Identify(), 0) << state.LastErrorText;
    EXPECT_EQ(*identity.VersionOptionBytes, (Bytes{c.enabled, c.disabled}));
    EXPECT_EQ(identity.ReadProtection, c.protection);
    EXPECT_EQ(device->received_codes(), c.codes);
    if (c.protection == Protection::On) {
      EXPECT_EQ(identity.ProtectionNote, "GET VERSION: enabled 2 times, disabled 1 times");
      EXPECT_EQ(identity.FlashSizeNote, "read protection is on");
    }
  }
}

TEST_F(IdentifyDeviceTest, MapsRankExactThenPartialLargestFirstAndNeverLarger) {
  WriteMaps();
  WriteMap("HD1024", MapText(512, 2 * K, "FF", "ProductId=0x414\n"));
  struct Case {
    std::optional<uint32_t> flashKb;
    std::vector<std::string> names;
    std::vector<MapMatch::Fit> fits;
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
    SCOPED_TRACE(c.flashKb.value_or(0));
    std::optional<uint32_t> bytes;
    if (c.flashKb) bytes = *c.flashKb * K;
    const std::vector<MapMatch> maps = MatchingMaps(dir.path() / "Map", 0x414, bytes);
    EXPECT_EQ(Names(maps), c.names);
    std::vector<MapMatch::Fit> fits;
    for (const MapMatch& map : maps) fits.push_back(map.Kind);
    EXPECT_EQ(fits, c.fits);
  }
  EXPECT_TRUE(MatchingMaps(dir.path() / "Map", 0x999, 512 * K).empty());
  EXPECT_TRUE(MatchingMaps(dir.path() / "NoSuchFolder", 0x414, 512 * K).empty());
}

TEST(JsonWriter, CommasNestingAndEscapes) {
  JsonWriter json;
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.Number(0);
  json.Number(18446744073709551615ull);
  json.Bool(true);
  json.Null();
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.EndArray();
  json.Key("q\"uote");
  json.String("back\\slash\nnew\ttab\r\x01\x7F");
  json.Key("utf8");
  json.String("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // e-acute, euro, an emoji: kept
  json.Key("latin1");
  json.String("\xE9\xC3\x28\xED\xA0\x80\xC0\xAF");  // invalid UTF-8: every byte escaped
  json.EndObject();
  EXPECT_EQ(json.Text(),
            "{\"a\":[0,18446744073709551615,true,null,{},[]],"
            "\"q\\\"uote\":\"back\\\\slash\\nnew\\ttab\\r\\u0001\\u007F\","
            "\"utf8\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\","
            "\"latin1\":\"\\u00E9\\u00C3(\\u00ED\\u00A0\\u0080\\u00C0\\u00AF\"}");
}

}  // namespace
}  // namespace varnel::test
