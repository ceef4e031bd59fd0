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
    ASSERT_EQ(Run(Connect()), 0) << state_.LastErrorText;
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
    ASSERT_EQ(Run(Connect()), 0) << state_.LastErrorText;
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
    EXPECT_EQ(state_.LastErrorText,
              "The device map " + (dir_.Path() / "Map" / "T.STmap").string() +
                  " gives no usable packet size (PacketSize must leave a block size of 4 to "
                  "252 bytes).");
    EXPECT_EQ(state_.Maps.CurrentDeviceMap, nullptr);
    EXPECT_EQ(device_->ReceivedBytes(), 0u);  // refused before anything is sent
  }
}

TEST_F(IdentifyTest, TheMapIsFoundBesideTheProgramOfWordZero) {
  WriteMap("T", MapText(1));
  EXPECT_EQ(Run(Connect()), 0) << state_.LastErrorText;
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
    config.Faults.push_back(fault);
    if (c.Kind == sim::FaultKind::Silence) {
      fault.Occurrence = 2;  // silent to the second wake byte too, which it would answer
      config.Faults.push_back(fault);
    }
    MakeDevice(config);
    EXPECT_EQ(Run(Connect()), 1);
    EXPECT_EQ(state_.LastErrorText, c.Message);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
    EXPECT_EQ(host_.Only("percent").size(), 0u);  // never shown by a run that fails here
  }
}

TEST_F(IdentifyTest, AMissingMapLeavesNoMapButALaterFailureKeepsTheNewOne) {
  WriteMap("T", MapText(3));
  ASSERT_EQ(Run(Connect()), 0);
  EXPECT_EQ(Run(Connect("Other")), 1);
  EXPECT_EQ(state_.Maps.CurrentDeviceMap, nullptr);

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

}  // namespace
}  // namespace varnel::test
