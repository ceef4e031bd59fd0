// "-i": the device map, the block size, activation, GET and the option-byte address.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

class IdentifyTest : public EngineTest {};

TEST_F(IdentifyTest, OptionBytesAddressFollowsTheProductId) {
  struct Case {
    uint16_t ProductId;
    bool Ack75;
    uint32_t Address;
  } cases[] = {{0x414, false, 0x1FFFF800}, {0x413, false, 0x1FFFC000}, {0x411, false, 0x1FFFC000},
               {0x416, false, 0x1FF80000}, {0x440, false, 0x1FFFF800}, {0x413, true, 0x1FFFF800}};
  WriteMap("T", MapText(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ProductId);
    sim::DeviceConfig config;
    config.ProductId = c.ProductId;
    config.Ack75 = c.Ack75;
    MakeDevice(config);
    state_.Link.OptionBytesAddress = 0;
    ASSERT_EQ(Run(Connect()), 0) << state_.LastErrorText();
    EXPECT_EQ(state_.Link.OptionBytesAddress, c.Address);
    EXPECT_EQ(state_.Link.AckVariant, c.Ack75 ? 0x75 : 0x79);
  }
}

TEST_F(IdentifyTest, BlockSizeComesFromThePacketSize) {
  struct Case {
    const char* PacketSize;
    int32_t BlockSize;
  } cases[] = {{"FF", 252}, {"FC", 252}, {"80", 128}, {"1FD", 252}, {"7", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.PacketSize);
    WriteMap("T", MapText(2, 0x800, c.PacketSize));
    ASSERT_EQ(Run(Connect()), 0) << state_.LastErrorText();
    EXPECT_EQ(state_.Link.BlockSize, c.BlockSize);
    ASSERT_NE(state_.Maps.CurrentDeviceMap, nullptr);
    EXPECT_EQ(state_.Maps.CurrentDeviceMap->PageCount, 2u);
  }
}

TEST_F(IdentifyTest, AMapWithoutAUsableBlockSizeIsRefusedByName) {
  for (const char* packetSize : {"100", "3", "0"}) {
    SCOPED_TRACE(packetSize);
    WriteMap("T", MapText(2, 0x800, packetSize));
    EXPECT_EQ(Run(Connect()), 1);
    EXPECT_EQ(state_.LastErrorText(),
              "The device map " + (dir_.Path() / "Map" / "T.STmap").string() +
                  " gives no usable packet size (PacketSize must leave a block size of 4 to "
                  "252 bytes).");
    EXPECT_EQ(state_.Maps.CurrentDeviceMap, nullptr);
    EXPECT_EQ(device_->ReceivedBytes(), 0u);  // refused before anything is sent
  }
}

TEST_F(IdentifyTest, TheMapIsFoundBesideTheProgramOfWordZero) {
  WriteMap("T", MapText(1));
  EXPECT_EQ(Run(Connect()), 0) << state_.LastErrorText();
  EXPECT_EQ(state_.Maps.MapFilePath, (dir_.Path() / "Map" / "T.STmap").string());
}

TEST_F(IdentifyTest, ActivationAndGetFailuresHaveTheirOwnMessages) {
  struct Case {
    sim::FaultKind Kind;
    uint8_t Code;
    std::string Message;
  } cases[] = {
      {sim::FaultKind::Garbage, 0x7F,
       "Unrecognized device... Please reset your device and try again."},
      {sim::FaultKind::Silence, 0x7F,
       "No response from the target, the boot loader cannot be started.\nPlease verify the boot "
       "mode configuration, reset your device and try again."},
      {sim::FaultKind::Nack, 0x00, "Device activation failed."},
  };
  WriteMap("T", MapText(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    sim::DeviceConfig config;
    sim::Fault fault;
    fault.Kind = c.Kind;
    fault.Code = c.Code;
    // A device that does not answer stays silent at a second 0x7F too.
    if (c.Code == 0x7F) fault.Occurrence = sim::kEveryOccurrence;
    config.Faults.push_back(fault);
    if (c.Kind == sim::FaultKind::Silence) {
      fault.Occurrence = 2;  // silent to the second wake byte too, which it would answer
      config.Faults.push_back(fault);
    }
    MakeDevice(config);
    EXPECT_EQ(Run(Connect()), 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
    EXPECT_EQ(host_.Only("percent").size(), 0u);  // never shown by a run that fails here
  }
}

TEST_F(IdentifyTest, AMissingMapChangesNothingButALaterFailureKeepsTheNewMap) {
  WriteMap("T", MapText(3));
  ASSERT_EQ(Run(Connect()), 0);
  // Refused by the check before the run: the map of the earlier run stays, nothing is sent.
  EXPECT_EQ(Run(Connect("Other")), 1);
  EXPECT_EQ(state_.LastErrorText(), "This version is not intended to support the <Other> target.");
  ASSERT_NE(state_.Maps.CurrentDeviceMap, nullptr);
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);

  sim::DeviceConfig config;
  sim::Fault fault;
  fault.Kind = sim::FaultKind::Nack;
  fault.Code = 0x00;
  config.Faults.push_back(fault);
  MakeDevice(config);
  EXPECT_EQ(Run(Connect()), 1);
  ASSERT_NE(state_.Maps.CurrentDeviceMap, nullptr);
  EXPECT_EQ(state_.Maps.CurrentDeviceMap->PageCount, 3u);
}

// A map "-i" cannot use fails the run before the device is asked anything, naming the reason.
TEST_F(IdentifyTest, AMapThatCannotBeUsedIsNamedWithItsReason) {
  const std::string folder = (dir_.Path() / "Map").string();
  struct Case {
    std::string Name;
    std::string Message;
  };
  EXPECT_EQ(Run(Connect("T")), 1);
  EXPECT_EQ(state_.LastErrorText(), "There is no map folder " + folder + ".");
  EXPECT_EQ(device_->ReceivedBytes(), 0u);

  WriteMap("T", MapText(2));
  WriteMap("Wraps", "[Product]\nPacketSize=FF\n[P]\nAddress=FFFFF000\nSize=2000\n");
  WriteMap("Overlaps", MapText(2) + "[Again]\nAddress=08000400\nSize=400\n");
  std::filesystem::create_directories(dir_.Path() / "Map" / "Folder.STmap");
  // The path as the program builds it, with the system's separator.
  const auto map = [&](const char* name) { return (dir_.Path() / "Map" / name).string(); };
  const Case cases[] = {
      {"Missing", "This version is not intended to support the <Missing> target."},
      {"Wraps", "The map " + map("Wraps.STmap") +
                    " is refused, line 3: page P (0x00002000 bytes "
                    "at 0xFFFFF000) reaches past 0xFFFFFFFF."},
      {"Overlaps", "The map " + map("Overlaps.STmap") +
                       " is refused, line 13: page Again "
                       "(0x00000400 bytes at 0x08000400) overlaps page Page0 (0x00000800 bytes at "
                       "0x08000000) of line 3."},
      {"Folder", "Cannot read map " + map("Folder.STmap") + " : Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run(Connect(c.Name)), 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.Maps.CurrentDeviceMap, nullptr);
    EXPECT_EQ(device_->ReceivedBytes(), 0u) << "nothing was sent to the device";
  }
}

}  // namespace
}  // namespace varnel::test
