// The bootloader's exchanges byte by byte, in both acknowledge variants.
#include <gtest/gtest.h>

#include "sim_host.h"

namespace varnel::sim::test {
namespace {

// Checks the exact bytes of the bootloader's exchanges, one step at a time, so that each
// comparison also pins down where the device acknowledges. By default the device answers 0x79, and
// codes, addresses and counts carry a complement or an XOR byte. With Ack75 set it answers 0x75
// and takes those fields bare, except that WRITE PROTECT keeps its checksum. A device takes
// commands only after the 0x7F activation, and again only after a new one once a command has reset
// it. The table tests build a fresh device for each case, so no state carries over.
DeviceConfig Variant75() {
  DeviceConfig c;
  c.Ack75 = true;
  return c;
}

TEST(Protocol, ActivationAnswersTheVariantAndIgnoresOtherBytesBeforeIt) {
  Device d{DeviceConfig{}};
  EXPECT_EQ(Send(d, {0x00, 0x55, 0x11}), Bytes{});
  EXPECT_EQ(Send(d, {0x7F}), Bytes{0x79});
  Device d75{Variant75()};
  EXPECT_EQ(Send(d75, {0x7F}), Bytes{0x75});
}

TEST(Protocol, ActivationByteAfterActivationIsACommandWithBadComplement) {
  // A second 0x7F starts a command; with another 0x7F as complement it is refused.
  Device d{DeviceConfig{}};
  ASSERT_TRUE(Activate(d));
  // The first byte is held as a code with no answer; the refusal comes once the second turns out
  // not to be its complement, 0x80.
  EXPECT_EQ(Send(d, {0x7F}), Bytes{});
  EXPECT_EQ(Send(d, {0x7F}), Bytes{0x1F});
  EXPECT_EQ(Send(d, Code(0x02)), (Bytes{0x79, 0x01, 0x04, 0x14, 0x79}));
}

TEST(Protocol, GetListsCommandsPerVariantAndEraseKind) {
  struct Case {
    bool Ack75;
    bool Extended;
    Bytes Expected;
  };
  // The byte after the ACK is the number of bytes up to the closing ACK, less one: the version and
  // eleven codes make 12, so 0x0B.
  const Case cases[] = {
      {false,
       false,
       {0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, 0x79}},
      {false,
       true,
       {0x79, 0x0B, 0x30, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73, 0x82, 0x92, 0x79}},
      {true,
       false,
       {0x75, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x71, 0x82, 0x92, 0x75}},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    config.Ack75 = c.Ack75;
    // Set just for the extended case; the others keep the configuration's default.
    if (c.Extended) config.ExtendedErase = true;
    Device d{config};
    Send(d, {0x7F});
    EXPECT_EQ(Send(d, c.Ack75 ? Bytes{0x00} : Code(0x00)), c.Expected) << c.Ack75 << c.Extended;
  }
}

TEST(Protocol, GetVersionHasNoFirstAcknowledgeIn75) {
  Device d{DeviceConfig{}};
  Activate(d);
  EXPECT_EQ(Send(d, Code(0x01)), (Bytes{0x79, 0x22, 0x00, 0x00, 0x79}));
  Device d75{Variant75()};
  Send(d75, {0x7F});
  EXPECT_EQ(Send(d75, {0x01}), (Bytes{0x22, 0x00, 0x00, 0x75}));
}

TEST(Protocol, GetIdAnswersOneCountAndTwoBytesForEveryProduct) {
  for (uint16_t pid : KnownProductIds()) {
    DeviceConfig c;
    c.ProductId = pid;
    Device d{c};
    Activate(d);
    // The count is 0x01 for two bytes, and the ID follows high byte first: 0x414 gives 04 14.
    EXPECT_EQ(Send(d, Code(0x02)),
              (Bytes{0x79, 0x01, static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), 0x79}))
        << std::hex << pid;
  }
}

TEST(Protocol, ReadMemoryOfOptionBytesIn79) {
  // 11 EE, 1F FF F8 00 18, 05 FA: six bytes of the factory option bytes.
  Device d{DeviceConfig{}};
  Activate(d);
  EXPECT_EQ(Send(d, {0x11, 0xEE}), Bytes{0x79});
  EXPECT_EQ(Send(d, {0x1F, 0xFF, 0xF8, 0x00, 0x18}), Bytes{0x79});
  EXPECT_EQ(Send(d, {0x05, 0xFA}), (Bytes{0x79, 0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00}));
}

TEST(Protocol, ReadMemoryIn75HasNoChecksumsAndNoAcknowledgeAfterTheCount) {
  Device d{Variant75()};
  Send(d, {0x7F});
  EXPECT_EQ(Send(d, {0x11}), Bytes{0x75});
  EXPECT_EQ(Send(d, {0x1F, 0xFF, 0xF8, 0x00}), Bytes{0x75});
  // Count 03 asks for four bytes, and the answer starts with the data itself.
  EXPECT_EQ(Send(d, {0x03}), (Bytes{0xA5, 0x5A, 0xFF, 0x00}));
}

TEST(Protocol, WriteEraseAndGoIn75) {
  Device d{Variant75()};
  Send(d, {0x7F});
  EXPECT_EQ(Send(d, {0x31}), Bytes{0x75});
  EXPECT_EQ(Send(d, Addr(0x08000800, false)), Bytes{0x75});
  // Count 03 announces four bytes and no XOR follows them, so the fourth data byte completes the
  // step.
  EXPECT_EQ(Send(d, {0x03, 0x01, 0x02, 0x03, 0x04}), Bytes{0x75});
  EXPECT_EQ(
      Bytes(d.DeviceMemory().Flash().begin() + 0x800, d.DeviceMemory().Flash().begin() + 0x804),
      (Bytes{0x01, 0x02, 0x03, 0x04}));
  // ERASE of page 1 (0x08000800): count, page, no checksum.
  EXPECT_EQ(Send(d, {0x43}), Bytes{0x75});
  EXPECT_EQ(Send(d, {0x00, 0x01}), Bytes{0x75});
  EXPECT_EQ(d.DeviceMemory().Flash()[0x800], 0xFF);
  // Write unprotect is 0x71 here; 0x73 is not offered.
  EXPECT_EQ(Send(d, {0x73}), Bytes{0x1F});
  EXPECT_EQ(Send(d, {0x21}), Bytes{0x75});
  EXPECT_EQ(Send(d, Addr(0x08000000, false)), Bytes{0x75});
  EXPECT_EQ(d.CurrentState(), Device::State::Application);
}

TEST(Protocol, WriteProtectKeepsItsChecksumIn75) {
  Device d{Variant75()};
  Send(d, {0x7F});
  EXPECT_EQ(Send(d, {0x63}), Bytes{0x75});
  // Count 00, sector 01 and their XOR 01.
  EXPECT_EQ(Send(d, {0x00, 0x01, 0x01}), Bytes{0x75});
  EXPECT_TRUE(d.DeviceMemory().WrpBitProtected(1));
  EXPECT_EQ(d.CurrentState(), Device::State::WaitInit);
  // The option change has reset the device, so it must be activated before it takes 0x71.
  Send(d, {0x7F});
  EXPECT_EQ(Send(d, {0x71}), (Bytes{0x75, 0x75}));
  EXPECT_FALSE(d.DeviceMemory().WrpBitProtected(1));
}

TEST(Protocol, BadComplementsAndChecksumsAreRefused) {
  struct Case {
    const char* What;
    Bytes Before;  // accepted steps
    Bytes Bad;     // the step that must be refused
  };
  // Most bad steps differ from a good one in the check byte alone: count 03 needs FC but gets FB,
  // and 01 ^ AA ^ BB is 10 but 00 is sent.
  const Case cases[] = {
      {"code complement", {}, {0x11, 0xEF}},
      {"address checksum", Code(0x11), {0x08, 0x00, 0x00, 0x00, 0x09}},
      {"count complement", Cat({Code(0x11), Addr(0x08000000)}), {0x03, 0xFB}},
      {"write checksum", Cat({Code(0x31), Addr(0x08000000)}), {0x01, 0xAA, 0xBB, 0x00}},
      {"erase checksum", Code(0x43), {0x00, 0x05, 0x04}},
      {"global erase closing byte", Code(0x43), {0xFF, 0xFF}},
      {"protect checksum", Code(0x63), {0x00, 0x03, 0x02}},
      {"unknown code", {}, Code(0x50)},
      {"0x71 in 79", {}, Code(0x71)},
      {"extended erase not offered", {}, Code(0x44)},
  };
  for (const Case& c : cases) {
    Device d{DeviceConfig{}};
    Activate(d);
    // The earlier steps go in with one call and their ACKs are drained away, so the next answer
    // belongs to the bad step alone.
    d.Receive(c.Before.data(), c.Before.size());
    Drain(d);
    EXPECT_EQ(Send(d, c.Bad), Bytes{0x1F}) << c.What;
    // The bad write carries 0xAA for this very address, so 0xFF here shows that the checksum is
    // tested before anything is programmed.
    EXPECT_EQ(d.DeviceMemory().Flash()[0], 0xFF) << c.What;
    // The device is back at waiting for a command.
    EXPECT_EQ(Send(d, Code(0x01)), (Bytes{0x79, 0x22, 0x00, 0x00, 0x79})) << c.What;
  }
}

TEST(Protocol, GoAcknowledgesValidAddressesAndRefusesOthers) {
  Device d{DeviceConfig{}};
  Activate(d);
  EXPECT_EQ(Send(d, Code(0x21)), Bytes{0x79});
  EXPECT_EQ(Send(d, Addr(0x1FFFF000)), Bytes{0x1F});
  // A refused address ends the command, so the code has to be sent again before the next address.
  EXPECT_EQ(d.CurrentState(), Device::State::Command);
  EXPECT_EQ(Send(d, Code(0x21)), Bytes{0x79});
  EXPECT_EQ(Send(d, Addr(0x08000000)), Bytes{0x79});
  EXPECT_EQ(d.CurrentState(), Device::State::Application);
  // The application ignores bootloader traffic.
  EXPECT_EQ(Send(d, {0x7F}), Bytes{});
  EXPECT_EQ(Send(d, Code(0x00)), Bytes{});
}

TEST(Protocol, ReceivedCodesListWhatTheHostAskedOfferedOrNot) {
  Device d{DeviceConfig{}};
  ASSERT_TRUE(Activate(d));
  EXPECT_EQ(Send(d, Code(0x02)).front(), 0x79);
  EXPECT_EQ(Send(d, Code(0x44)), Bytes{0x1F});  // not offered by this bootloader
  EXPECT_EQ(Send(d, Code(0x11)), Bytes{0x79});
  EXPECT_EQ(Send(d, Addr(0x08000000)), Bytes{0x79});
  EXPECT_EQ(Send(d, {0x01, 0xFE}).size(), 3u);  // a count, not a command: not listed
  // The activation byte is listed too, and so is the refused 0x44; complements and address bytes
  // are not.
  EXPECT_EQ(d.ReceivedCodes(), (Bytes{0x7F, 0x02, 0x44, 0x11}));
  EXPECT_STREQ(CommandName(0x11), "READ MEMORY");
  EXPECT_STREQ(CommandName(0x7F), "activation");
  EXPECT_STREQ(CommandName(0x50), "unknown");
}

}  // namespace
}  // namespace varnel::sim::test
