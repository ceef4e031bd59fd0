// The three option-byte layouts, written and read through one WRITE MEMORY or READ MEMORY.
#include <gtest/gtest.h>

#include "link/protocol.h"
#include "link_test_support.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Cat;
using test::Hex;
using test::ScriptedLink;
using test::ToHex;

// Runs WriteOptionBytes and ReadOptionBytes against a scripted device, checking the result codes,
// the decoded values and the exact bytes sent. OptionBytesAddress selects the layout, so each
// table row pairs an address with the 16 bytes that belong there. A script step pairs what the
// host must send with the device's answer, in the order command, address, then data or length. The
// later tests cover a refused address, missing commands and a closed port.
struct LayoutCase {
  uint32_t Address;
  const char* AddressBytes;  // with its checksum
  const char* Area;          // the 16 bytes on the device
};

// RDP 0x12 and User 0x34 become 12 ED 34 CB in the first layout, each value followed by its
// complement. The second stores them without complements and User first, 34 12. The third widens
// each with a zero byte, 12 00 ED 00 34 00 CB 00.
const LayoutCase kLayouts[] = {
    {0x1FFFF800, "1F FF F8 00 18", "12 ED 34 CB FF 00 FF 00 FF 00 FF 00 FF 00 FF 00"},
    {0x1FFFC000, "1F FF C0 00 20", "34 12 FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
    {0x1FF80000, "1F F8 00 00 E7", "12 00 ED 00 34 00 CB 00 FF FF 00 00 FF FF 00 00"},
};

TEST(OptionBytes, WriteLaysTheValuesOutInTheLayoutOfTheAddress) {
  for (const LayoutCase& c : kLayouts) {
    const Bytes area = Hex(c.Area);
    // 0x0F is the byte count minus one (16 - 1). The closing checksum is the XOR over this count
    // and the data together.
    const Bytes payload = Cat({Hex("0F"), area});
    ScriptedLink rig({{Hex("31 CE"), Hex("79")},
                      {Hex(c.AddressBytes), Hex("79")},
                      {Cat({payload, Bytes{test::XorOf(payload)}}), Hex("79")}});
    rig.Link.OptionBytesAddress = c.Address;
    rig.Link.BlockSize = 252;
    OptionValues v;
    v.User = 0x34;
    v.RDP = 0x12;
    v.Data0 = v.Data1 = v.WRP0 = v.WRP1 = v.WRP2 = v.WRP3 = 0xFF;
    EXPECT_EQ(rig.Link.WriteOptionBytes(v), ResultOk) << std::hex << c.Address;
    EXPECT_EQ(ToHex(rig.Device.Received), ToHex(rig.Device.ExpectedHost()));
  }
}

// Expected starts with User, then RDP, whatever their order on the device: A5 5A 07 F8 decodes to
// User 0x07 and RDP 0xA5.
struct DecodeCase {
  uint32_t Address;
  const char* AddressBytes;
  const char* Area;
  OptionValues Expected;
};

TEST(OptionBytes, ReadDecodesEachLayoutAndFillsWhatItDoesNotHold) {
  const DecodeCase cases[] = {
      {0x1FFFF800,
       "1F FF F8 00 18",
       "A5 5A 07 F8 11 EE 22 DD 01 FE 02 FD 03 FC 04 FB",
       {0x07, 0xA5, 0x11, 0x22, 0x01, 0x02, 0x03, 0x04}},
      // Whatever the filler bytes hold, Data0, Data1, WRP2 and WRP3 read as 0xFF.
      {0x1FFFC000,
       "1F FF C0 00 20",
       "EC AA 11 22 33 44 55 66 0F 0E 77 88 99 AA BB CC",
       {0xEC, 0xAA, 0xFF, 0xFF, 0x0F, 0x0E, 0xFF, 0xFF}},
      // No user data bytes: they read as 0.
      {0x1FF80000,
       "1F F8 00 00 E7",
       "AA 00 55 00 B8 00 47 00 01 02 FE FD 03 04 FC FB",
       {0xB8, 0xAA, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}},
  };
  for (const DecodeCase& c : cases) {
    ScriptedLink rig({{Hex("11 EE"), Hex("79")},
                      {Hex(c.AddressBytes), Hex("79")},
                      {Hex("0F F0"), Cat({Hex("79"), Hex(c.Area)})}});
    rig.Link.OptionBytesAddress = c.Address;
    rig.Link.BlockSize = 252;
    OptionValues v;
    v.Data0 = 0x5C;  // must be overwritten
    ASSERT_EQ(rig.Link.ReadOptionBytes(v), ResultOk) << std::hex << c.Address;
    EXPECT_EQ(ToHex(rig.Device.Received), ToHex(rig.Device.ExpectedHost()));
    const OptionValues& e = c.Expected;
    EXPECT_EQ(ToHex({v.User, v.RDP, v.Data0, v.Data1, v.WRP0, v.WRP1, v.WRP2, v.WRP3}),
              ToHex({e.User, e.RDP, e.Data0, e.Data1, e.WRP0, e.WRP1, e.WRP2, e.WRP3}))
        << std::hex << c.Address;
  }
}

TEST(OptionBytes, AFailedReadLeavesTheValuesAlone) {
  // The device answers the address with 1F instead of 79, so the read stops before data arrives
  // and must not have touched v by then.
  ScriptedLink rig({{Hex("11 EE"), Hex("79")}, {Hex("1F FF F8 00 18"), Hex("1F")}});
  OptionValues v;
  v.User = 0x33;
  v.WRP3 = 0x44;
  EXPECT_EQ(rig.Link.ReadOptionBytes(v), ResultStepRefused);
  EXPECT_EQ(v.User, 0x33);
  EXPECT_EQ(v.WRP3, 0x44);
  EXPECT_EQ(v.RDP, 0);
}

TEST(OptionBytes, WithoutReadMemoryNothingIsSent) {
  CommandSet noRead = test::AllCommands();
  noRead.Read = 0;
  ScriptedLink rig({}, 0x79, noRead);
  OptionValues v;
  EXPECT_EQ(rig.Link.ReadOptionBytes(v), ResultCommandRefused);
  // Only Read is cleared here, yet the write is refused too: WriteOptionBytes needs both commands.
  EXPECT_EQ(rig.Link.WriteOptionBytes(v), ResultCommandRefused);
  EXPECT_TRUE(rig.Device.Received.empty());

  CommandSet noWrite = test::AllCommands();
  noWrite.Write = 0;
  ScriptedLink readOnly({}, 0x79, noWrite);
  EXPECT_EQ(readOnly.Link.WriteOptionBytes(v), ResultCommandRefused);
  EXPECT_TRUE(readOnly.Device.Received.empty());

  Link closed;
  EXPECT_EQ(closed.ReadOptionBytes(v), ResultPortClosed);
  EXPECT_EQ(closed.WriteOptionBytes(v), ResultPortClosed);
}

}  // namespace
}  // namespace varnel
