// "-i": the device map, the block size, activation, GET and the option-byte address.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

class IdentifyTest : public EngineTest {};

TEST_F(IdentifyTest, OptionBytesAddressFollowsTheProductId) {
  struct Case {
    uint16_t productId;
    bool ack75;
    uint32_t address;
  } cases[] = {{0x414, false, 0x1FFFF800}, {0x413, false, 0x1FFFC000}, {0x411, false, 0x1FFFC000},
               {0x416, false, 0x1FF80000}, {0x440, false, 0x1FFFF800}, {0x413, true, 0x1FFFF800}};
  WriteMap("T", MapText(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productId);
    sim::DeviceConfig config;
    config.product_id = c.productId;
    config.ack75 = c.ack75;
    MakeDevice(config);
    state.link.OptionBytesAddress = 0;
    ASSERT_EQ(Run(Connect()), 0) << state.LastErrorText;
    EXPECT_EQ(state.link.OptionBytesAddress, c.address);
    EXPECT_EQ(state.link.AckVariant, c.ack75 ? 0x75 : 0x79);
  }
}

TEST_F(IdentifyTest, BlockSizeComesFromThePacketSize) {
  struct Case {
    const char* packetSize;
    int32_t blockSize;
  } cases[] = {{"FF", 252}, {"FC", 252}, {"80", 128}, {"1FD", 252}, {"7", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetSize);
    WriteMap("T", MapText(2, 0x800, c.packetSize));
    ASSERT_EQ(Run(Connect()), 0) << state.LastErrorText;
    EXPECT_EQ(state.link.BlockSize, c.blockSize);
    ASSERT_NE(state.maps.CurrentDeviceMap, nullptr);
    EXPECT_EQ(state.maps.CurrentDeviceMap->PageCount, 2u);
  }
}

TEST_F(IdentifyTest, AMapWithoutAUsableBlockSizeIsRefusedByName) {
  for (const char* packetSize : {"100", "3", "0"}) {
    SCOPED_TRACE(packetSize);
    WriteMap("T", MapText(2, 0x800, packetSize));
    EXPECT_EQ(Run(Connect()), 1);
    EXPECT_EQ(state.LastErrorText,
              "The device map " + (dir.path() / "Map" / "T.STmap").string() +
                  " gives no usable packet size (PacketSize must leave a block size of 4 to "
                  "252 bytes).");
    EXPECT_EQ(state.maps.CurrentDeviceMap, nullptr);
    EXPECT_EQ(device->received_bytes(), 0u);  // refused before anything is sent
  }
}

TEST_F(IdentifyTest, TheMapIsFoundBesideTheProgramOfWordZero) {
  WriteMap("T", MapText(1));
  EXPECT_EQ(Run(Connect()), 0) << state.LastErrorText;
  EXPECT_EQ(state.maps.MapFilePath, (dir.path() / "Map" / "T.STmap").string());
}

TEST_F(IdentifyTest, ActivationAndGetFailuresHaveTheirOwnMessages) {
  struct Case {
    sim::Fault::Kind kind;
    uint8_t code;
    std::string message;
  } cases[] = {
      {sim::Fault::Kind::Garbage, 0x7F,
       "Unrecognized device... Please reset your device and try again."},
      {sim::Fault::Kind::Silence, 0x7F,
       "No response from the target, the boot loader cannot be started.\nPlease verify the boot "
       "mode configuration, reset your device and try again."},
      {sim::Fault::Kind::Nack, 0x00, "Device activation failed."},
  };
  WriteMap("T", MapText(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sim::DeviceConfig config;
    sim::Fault fault;
    fault.kind = c.kind;
    fault.code = c.code;
    config.faults.push_back(fault);
    MakeDevice(config);
    EXPECT_EQ(Run(Connect()), 1);
    EXPECT_EQ(state.LastErrorText, c.message);
    EXPECT_EQ(state.link.SerialPort.IsOpen, 0);
    EXPECT_EQ(host.Only("percent").size(), 0u);  // never shown by a run that fails here
  }
}

TEST_F(IdentifyTest, AMissingMapLeavesNoMapButALaterFailureKeepsTheNewOne) {
  WriteMap("T", MapText(3));
  ASSERT_EQ(Run(Connect()), 0);
  EXPECT_EQ(Run(Connect("Other")), 1);
  EXPECT_EQ(state.maps.CurrentDeviceMap, nullptr);

  sim::DeviceConfig config;
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::Nack;
  fault.code = 0x00;
  config.faults.push_back(fault);
  MakeDevice(config);
  EXPECT_EQ(Run(Connect()), 1);
  ASSERT_NE(state.maps.CurrentDeviceMap, nullptr);
  EXPECT_EQ(state.maps.CurrentDeviceMap->PageCount, 3u);
}

}  // namespace
}  // namespace varnel::test
