// Option bytes, write protection and readout protection.
#include <gtest/gtest.h>

#include "sim_host.h"

namespace varnel::sim::test {
namespace {

// Drives a simulated device with bootloader frames and checks how write and readout protection
// change what it accepts, stores and reports. The local helper sends WRITE PROTECT as two
// exchanges: the code, then the sector count less one, the sector numbers and the XOR of them all,
// so {0} goes out as 00 00 00. A command that changes the option bytes ends in a reset, so the
// tests activate again before they send the next command. Results are read over the protocol or
// straight from DeviceMemory(), which also works while the device refuses reads.
bool WriteProtect(Device& d, const Bytes& sectors) {
  if (Send(d, Code(0x63)) != Bytes{0x79}) return false;
  Bytes frame = {static_cast<uint8_t>(sectors.size() - 1)};
  frame.insert(frame.end(), sectors.begin(), sectors.end());
  frame.push_back(Xor(frame));
  return Send(d, frame) == Bytes{0x79};
}

TEST(Protection, WriteProtectEndsInAResetAndProtectsItsPages) {
  Device d{DeviceConfig{}};
  Activate(d);
  ASSERT_TRUE(WriteProtect(d, {0}));  // pages 0 and 1
  EXPECT_EQ(d.CurrentState(), Device::State::WaitInit);
  EXPECT_EQ(d.Resets(), 1u);
  EXPECT_EQ(Send(d, Code(0x00)), Bytes{});  // not activated
  ASSERT_TRUE(Activate(d));
  // A cleared WRP bit protects: with bit 0 cleared the byte is 0xFE, and the byte after it is the
  // complement 0x01.
  EXPECT_EQ(ReadMem(d, 0x1FFFF808, 2), (Bytes{0xFE, 0x01}));
  // Writes and erases are acknowledged, but the protected pages keep their content.
  EXPECT_TRUE(WriteMem(d, 0x08000800, {0x00, 0x00}));
  // Pages are 0x800 bytes, so this is page 2, under WRP bit 1; it shows that an unprotected page
  // does take the write.
  EXPECT_TRUE(WriteMem(d, 0x08001000, {0x00, 0x00}));
  EXPECT_EQ(ReadMem(d, 0x08000800, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(ReadMem(d, 0x08001000, 2), (Bytes{0x00, 0x00}));
}

TEST(Protection, SecondWriteProtectReplacesTheFirst) {
  Device d{DeviceConfig{}};
  // Zeros planted directly in pages 0 and 2, so that a later erase shows as 0xFF.
  d.DeviceMemory().Flash()[0] = 0x00;
  d.DeviceMemory().Flash()[0x1000] = 0x00;
  Activate(d);
  ASSERT_TRUE(WriteProtect(d, {0}));
  Activate(d);
  ASSERT_TRUE(WriteProtect(d, {1}));
  Activate(d);
  EXPECT_FALSE(d.DeviceMemory().WrpBitProtected(0));
  EXPECT_TRUE(d.DeviceMemory().WrpBitProtected(1));
  // The erase is acknowledged although bit 1 now covers page 2: page 0 is erased and page 2 keeps
  // its 0x00.
  ASSERT_TRUE(ErasePages(d, {0, 2}));
  EXPECT_EQ(d.DeviceMemory().Flash()[0], 0xFF);
  EXPECT_EQ(d.DeviceMemory().Flash()[0x1000], 0x00);
}

TEST(Protection, HighDensityWrpBitsCoverTwoPagesAndBit31TheRest) {
  struct Case {
    uint32_t Page;
    uint32_t Bit;
  };
  // Bits 0 to 30 cover two pages each, so the bit is page / 2 up to page 61 (61 / 2 = 30). From
  // page 62 on it is bit 31.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {61, 30}, {62, 31}, {255, 31}};
  for (const Case& c : cases) {
    DeviceConfig config;
    // Just this bit is cleared, so just its pages are protected; bit 1 gives 0xFFFFFFFD.
    config.Wrp = ~(1u << c.Bit);
    Device d{config};
    for (size_t unit = 0; unit < d.DeviceMemory().UnitCount(); ++unit) {
      const bool covered =
          (unit == c.Page) || (c.Bit == 31 && unit >= 62) || (c.Bit < 31 && unit / 2 == c.Bit);
      EXPECT_EQ(d.DeviceMemory().UnitProtected(unit), covered) << c.Bit << " " << unit;
    }
  }
}

TEST(Protection, L1WrpBitOneProtectsSixteenPages) {
  DeviceConfig c;
  c.ProductId = 0x416;
  // On this product a set bit protects, the reverse of the default one: bit 1 covers units 16 to
  // 31.
  c.Wrp = 0x00000002;
  Device d{c};
  EXPECT_FALSE(d.DeviceMemory().UnitProtected(15));
  EXPECT_TRUE(d.DeviceMemory().UnitProtected(16));
  EXPECT_TRUE(d.DeviceMemory().UnitProtected(31));
  EXPECT_FALSE(d.DeviceMemory().UnitProtected(32));
  Activate(d);
  // 0x0002 and its complement 0xFFFD, both low byte first.
  EXPECT_EQ(ReadMem(d, 0x1FF80008, 4), (Bytes{0x02, 0x00, 0xFD, 0xFF}));
}

TEST(Protection, WriteUnprotectClearsEveryUnitAndResets) {
  DeviceConfig c;
  // With every WRP bit cleared, all units start out protected.
  c.Wrp = 0;
  Device d{c};
  Activate(d);
  EXPECT_EQ(Send(d, Code(0x73)), (Bytes{0x79, 0x79}));
  EXPECT_EQ(d.CurrentState(), Device::State::WaitInit);
  for (size_t unit = 0; unit < d.DeviceMemory().UnitCount(); ++unit)
    EXPECT_FALSE(d.DeviceMemory().UnitProtected(unit));
}

TEST(Protection, WhileReadoutProtectedOnlyGetCommandsAndUnprotectAreAccepted) {
  DeviceConfig c;
  c.Rdp = true;
  Device d{c};
  d.DeviceMemory().Flash()[5] = 0x12;
  Activate(d);
  EXPECT_EQ(Send(d, Code(0x00)).size(), 15u);
  EXPECT_EQ(Send(d, Code(0x01)), (Bytes{0x79, 0x22, 0x00, 0x00, 0x79}));
  EXPECT_EQ(Send(d, Code(0x02)).size(), 5u);
  // Refused at the code itself, with no first ACK, so no address or data step follows.
  for (uint8_t code : Bytes{0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82}) {
    EXPECT_EQ(Send(d, Code(code)), Bytes{0x1F}) << std::hex << int{code};
  }
  EXPECT_EQ(d.DeviceMemory().Flash()[5], 0x12);
  // Readout unprotect: ACK, mass erase, ACK, reset, factory option bytes.
  EXPECT_EQ(Send(d, Code(0x92)), (Bytes{0x79, 0x79}));
  EXPECT_EQ(d.CurrentState(), Device::State::WaitInit);
  EXPECT_EQ(d.DeviceMemory().Flash()[5], 0xFF);
  Activate(d);
  EXPECT_EQ(ReadMem(d, 0x1FFFF800, 2), (Bytes{0xA5, 0x5A}));
}

TEST(Protection, ReadoutProtectTakesEffectAfterItsReset) {
  Device d{DeviceConfig{}};
  Activate(d);
  EXPECT_EQ(Send(d, Code(0x82)), (Bytes{0x79, 0x79}));
  EXPECT_EQ(d.CurrentState(), Device::State::WaitInit);
  Activate(d);
  EXPECT_EQ(Send(d, Code(0x11)), Bytes{0x1F});
  EXPECT_EQ(Send(d, Code(0x82)), Bytes{0x1F});  // already protected
}

TEST(Protection, OptionWriteErasesProgramsAndResets) {
  // The host's 16 bytes for user 0x34, rdp 0xA5, data 0x11 0x22, WRP0 0xFE and the rest 0xFF;
  // the complements come from the flash interface, not from the data.
  Device d{DeviceConfig{}};
  Activate(d);
  const Bytes written = {0xA5, 0x00, 0x34, 0x00, 0x11, 0x00, 0x22, 0x00,
                         0xFE, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  ASSERT_TRUE(WriteMem(d, 0x1FFFF800, written));
  EXPECT_EQ(d.CurrentState(), Device::State::WaitInit);
  Activate(d);
  EXPECT_EQ(ReadMem(d, 0x1FFFF800, 16), (Bytes{0xA5, 0x5A, 0x34, 0xCB, 0x11, 0xEE, 0x22, 0xDD, 0xFE,
                                               0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}));
  EXPECT_TRUE(d.DeviceMemory().UnitProtected(0));
  EXPECT_FALSE(d.DeviceMemory().ReadoutProtected());
  // An RDP value other than A5 protects after the reset.
  Bytes protect = written;
  protect[0] = 0x12;
  ASSERT_TRUE(WriteMem(d, 0x1FFFF800, protect));
  Activate(d);
  EXPECT_TRUE(d.DeviceMemory().ReadoutProtected());
  EXPECT_EQ(Send(d, Code(0x11)), Bytes{0x1F});
}

TEST(Protection, OptionLayoutsStoreWhatTheHostWrites) {
  struct Case {
    uint16_t Pid;
    uint32_t Address;
    Bytes Written;
    bool ProtectedAfter;
  };
  // These products store the bytes exactly as sent, complements included where the layout has
  // them. On 0x413 the second byte decides readout protection (0xAA off, 0x12 on) and a cleared
  // bit 0 in byte 8 protects unit 0. On 0x416 the first byte decides, and a set bit 0 protects.
  const Case cases[] = {
      {0x413,
       0x1FFFC000,
       {0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF},
       true},
      {0x413,
       0x1FFFC000,
       {0x34, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF},
       false},
      {0x416,
       0x1FF80000,
       {0xAA, 0x00, 0x55, 0x00, 0x34, 0x00, 0xCB, 0x00, 0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xFF,
        0xFF},
       false},
      {0x416,
       0x1FF80000,
       {0x12, 0x00, 0xED, 0x00, 0x34, 0x00, 0xCB, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00,
        0x00},
       true},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    config.ProductId = c.Pid;
    Device d{config};
    Activate(d);
    ASSERT_TRUE(WriteMem(d, c.Address, c.Written));
    // Compared in memory, not by READ MEMORY, because two of the cases leave the device readout
    // protected.
    EXPECT_EQ(Bytes(d.DeviceMemory().Options().begin(), d.DeviceMemory().Options().begin() + 16),
              c.Written);
    EXPECT_EQ(d.DeviceMemory().ReadoutProtected(), c.ProtectedAfter) << std::hex << c.Pid;
    if (!c.ProtectedAfter) {
      EXPECT_TRUE(d.DeviceMemory().UnitProtected(0)) << std::hex << c.Pid;
    }
  }
}

}  // namespace
}  // namespace varnel::sim::test
