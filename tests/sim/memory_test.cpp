// Memories: what can be read and written where, programming and erasing, per product.
#include <gtest/gtest.h>

#include "sim_host.h"

namespace varnel::sim::test {
namespace {

// Programming ANDs new data into the old: 0F & F0 = 00 and 3C & FF = 3C, while the two bytes after
// them stay erased at FF. The device runs inside the test here, and the helpers exchange protocol
// frames with it after Activate.
TEST(Memory, ProgrammingOnlyClearsBits) {
  Device d{DeviceConfig{}};
  Activate(d);
  ASSERT_TRUE(WriteMem(d, 0x08000010, {0x0F, 0x3C}));
  ASSERT_TRUE(WriteMem(d, 0x08000010, {0xF0, 0xFF}));
  EXPECT_EQ(ReadMem(d, 0x08000010, 4), (Bytes{0x00, 0x3C, 0xFF, 0xFF}));
}

// The opposite polarity to the other families: erased bits are 0 and programming ORs, so 0F | F0 =
// FF and 00 | 01 = 01.
TEST(Memory, L1ErasesToZeroAndProgrammingOnlySetsBits) {
  DeviceConfig c;
  c.ProductId = 0x416;
  Device d{c};
  Activate(d);
  EXPECT_EQ(ReadMem(d, 0x08000000, 2), (Bytes{0x00, 0x00}));
  ASSERT_TRUE(WriteMem(d, 0x08000000, {0x0F, 0x00}));
  ASSERT_TRUE(WriteMem(d, 0x08000000, {0xF0, 0x01}));
  EXPECT_EQ(ReadMem(d, 0x08000000, 2), (Bytes{0xFF, 0x01}));
  // No mass erase on L1: 0xFFFF is refused, pages (256 bytes) are erased one by one.
  EXPECT_EQ(Send(d, Code(0x44)), Bytes{0x79});
  EXPECT_EQ(Send(d, {0xFF, 0xFF, 0x00}), Bytes{0x1F});
  // The refused mass erase must leave the contents as they were.
  EXPECT_EQ(ReadMem(d, 0x08000000, 2), (Bytes{0xFF, 0x01}));
  ASSERT_TRUE(ExtendedErase(d, {0}));
  EXPECT_EQ(ReadMem(d, 0x08000000, 2), (Bytes{0x00, 0x00}));
}

TEST(Memory, AddressChecksPerRegion) {
  struct Case {
    uint32_t Address;
    size_t Length;
    bool Readable;
    bool Writable;
  };
  // A range counts as a whole: one byte outside refuses all of it. 0x0807FF00 + 256 ends exactly
  // at the flash end 0x08080000, while a start one byte later is refused.
  const Case cases[] = {
      {0x08000000, 256, true, true},    // flash start
      {0x0807FF00, 256, true, true},    // last 256 bytes of 512 KB
      {0x0807FF01, 256, false, false},  // one byte past the end
      {0x08080000, 4, false, false},    // past the flash
      {0x20000200, 256, true, true},    // usable RAM
      {0x20000000, 16, true, false},    // the bootloader's RAM
      {0x2000FFFC, 4, true, true},      // RAM end
      {0x2000FFFC, 8, false, false},    // across the RAM end
      {0x1FFFF000, 256, true, false},   // system memory
      {0x1FFFF800, 16, true, true},     // option bytes
      {0x1FFFF800, 18, false, false},   // past the option bytes
      {0x40000000, 4, false, false},    // peripherals
  };
  // A new device for each row keeps one row's writes from affecting the next.
  for (const Case& c : cases) {
    Device d{DeviceConfig{}};
    Activate(d);
    // ReadMem gives back nothing when the device refuses, so a length of 0 stands for a refusal.
    EXPECT_EQ(ReadMem(d, c.Address, c.Length).size(), c.Readable ? c.Length : 0)
        << std::hex << c.Address << " " << c.Length;
    EXPECT_EQ(WriteMem(d, c.Address, Bytes(c.Length, 0xA5)), c.Writable)
        << std::hex << c.Address << " " << c.Length;
  }
}

TEST(Memory, WritesAtOtherOptionAddressesAreRefused) {
  Device d{DeviceConfig{}};
  Activate(d);
  EXPECT_EQ(Send(d, Code(0x31)), Bytes{0x79});
  // The address itself is refused, before any data is sent: a write to the option bytes has to
  // begin at 0x1FFFF800, not two bytes into them.
  EXPECT_EQ(Send(d, Addr(0x1FFFF802)), Bytes{0x1F});
}

TEST(Memory, FlashSizeRegisterHoldsTheConfiguredSizeWhereTheLineHasOne) {
  struct Case {
    uint16_t Product;
    uint32_t FlashSize;  // 0: the product's own
    uint32_t RegisterAddress;
    Bytes Value;  // KB, little-endian; empty: no register there
  };
  // The value is the size in KB, low byte first: 256 KB is 0x0100 and reads 00 01, 2 MB is 0x0800
  // and reads 00 08. The rows with size 0 show the product's own, such as 0x80 = 128 KB for 0x410.
  const Case cases[] = {
      {0x414, 256 * 1024, 0x1FFFF7E0, {0x00, 0x01}},  // F1: in system memory
      {0x410, 0, 0x1FFFF7E0, {0x80, 0x00}},
      {0x440, 32 * 1024, 0x1FFFF7CC, {0x20, 0x00}},   // F0/F3: in system memory too
      {0x413, 512 * 1024, 0x1FFF7A22, {0x00, 0x02}},  // F4: past the OTP area
      {0x419, 0, 0x1FFF7A22, {0x00, 0x08}},
      {0x416, 64 * 1024, 0x1FF8004C, {0x40, 0x00}},  // L1 Cat.1
      {0x427, 0, 0x1FF800CC, {0x00, 0x01}},          // L1 Cat.3
      {0x411, 0, 0x1FFF7A22, {}},                    // the F2 has none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Product);
    DeviceConfig config;
    config.ProductId = c.Product;
    config.FlashSize = c.FlashSize;
    Device d{config};
    Activate(d);
    // For the row without a register the expected value is empty, which matches a refused read.
    EXPECT_EQ(ReadMem(d, c.RegisterAddress, 2), c.Value);
    // Read-only; beside system memory (F4, L1) only the 16-bit register itself is readable.
    EXPECT_FALSE(WriteMem(d, c.RegisterAddress, {0x00, 0x00}));
    EXPECT_EQ(ReadMem(d, c.RegisterAddress, 2), c.Value);
    // The address tells the cases apart: from 0x1FFFF000 up the register lies within readable
    // system memory, so four bytes can be read; below that, reading past the two register bytes is
    // refused.
    EXPECT_EQ(ReadMem(d, c.RegisterAddress, 4).size(), c.RegisterAddress >= 0x1FFFF000 ? 4u : 0u);
  }
}

TEST(Memory, UniqueIdAtTheLinesAddressAsConfigured) {
  const Bytes id = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB};
  struct Case {
    uint16_t Product;
    uint32_t Address;  // 0: the line has none in the model
  };
  const Case cases[] = {
      {0x414, 0x1FFFF7E8},  // F1: in system memory
      {0x440, 0x1FFFF7AC},  // F0
      {0x413, 0x1FFF7A10},  // F4: beside system memory
      {0x416, 0x1FF80050},  // L1 Cat.1
      {0x436, 0x1FF800D0},  // L1 Cat.4
      {0x411, 0},           // the F2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Product);
    DeviceConfig config;
    config.ProductId = c.Product;
    // Built before the ID is put into config, so this device shows what a product reports when
    // none was given.
    Device plain{config};
    config.UniqueId = id;
    Device d{config};
    Activate(d);
    Activate(plain);
    // Without a modelled address there is nothing to read over the protocol, so the memory object
    // is asked directly.
    if (c.Address == 0) {
      EXPECT_TRUE(d.DeviceMemory().UniqueId().empty());
      continue;
    }
    EXPECT_EQ(ReadMem(d, c.Address, 12), id);
    const Bytes standard = ReadMem(plain, c.Address, 12);
    // The size is checked first, since an empty, refused read would also differ from the
    // configured ID.
    EXPECT_EQ(standard.size(), 12u);
    EXPECT_NE(standard, id);  // without --uid the ID is the model's own
    EXPECT_FALSE(WriteMem(d, c.Address, {0, 0, 0, 0}));
    EXPECT_EQ(ReadMem(d, c.Address, 12), id);
  }
  // Read protection hides it as it hides every other read.
  DeviceConfig config;
  config.UniqueId = id;
  config.Rdp = true;
  // Uses the default product, whose ID address is the F1 one from the first row.
  Device protectedDevice{config};
  Activate(protectedDevice);
  EXPECT_TRUE(ReadMem(protectedDevice, 0x1FFFF7E8, 12).empty());
}

TEST(Memory, FlashSizeRegisterIsNotReadableUnderReadProtection) {
  // Each element is spelled as uint16_t because a braced list in a range-for needs one common
  // type, and this one matches ProductId.
  for (uint16_t product : {uint16_t{0x414}, uint16_t{0x413}, uint16_t{0x416}}) {
    SCOPED_TRACE(product);
    DeviceConfig config;
    config.ProductId = product;
    config.Rdp = true;
    Device d{config};
    Activate(d);
    EXPECT_EQ(Send(d, Code(0x11)), Bytes{0x1F});  // refused at the first acknowledge
  }
}

// Page n starts at n * 2048, so page 255 is at 0x0807F800. Pages 0 and 2 are written but not
// erased, which shows that erasing page 1 stops at its borders.
TEST(Memory, ErasePagesAndGlobalErase) {
  Device d{DeviceConfig{}};
  Activate(d);
  for (uint32_t page : {0u, 1u, 2u, 255u})
    ASSERT_TRUE(WriteMem(d, 0x08000000 + page * 2048, {0, 0}));
  ASSERT_TRUE(ErasePages(d, {1, 255}));
  EXPECT_EQ(ReadMem(d, 0x08000000, 2), (Bytes{0, 0}));
  EXPECT_EQ(ReadMem(d, 0x08000800, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(ReadMem(d, 0x08001000, 2), (Bytes{0, 0}));
  EXPECT_EQ(ReadMem(d, 0x0807F800, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Send(d, Code(0x43)), Bytes{0x79});
  // FF in place of a page count asks for a global erase, and 00 is its complement.
  EXPECT_EQ(Send(d, {0xFF, 0x00}), Bytes{0x79});
  EXPECT_EQ(d.DeviceMemory().Flash(), Bytes(512 * 1024, 0xFF));
}

// The list is checked as a whole before anything is erased: page 0 is valid, yet it keeps its data
// because 128 in the same request is out of range. Page 127 is the last one accepted.
TEST(Memory, ErasePageNumbersPastTheFlashAreRefused) {
  DeviceConfig c;
  c.ProductId = 0x410;  // 128 pages of 1 KB
  Device d{c};
  Activate(d);
  ASSERT_TRUE(WriteMem(d, 0x08000000, {0, 0}));
  EXPECT_FALSE(ErasePages(d, {0, 128}));
  EXPECT_EQ(ReadMem(d, 0x08000000, 2), (Bytes{0, 0}));
  EXPECT_TRUE(ErasePages(d, {0, 127}));
  EXPECT_EQ(ReadMem(d, 0x08000000, 2), (Bytes{0xFF, 0xFF}));
}

TEST(Memory, F4ExtendedEraseTakesSectorNumbers) {
  DeviceConfig c;
  c.ProductId = 0x413;
  Device d{c};
  // Four 16 KB sectors reach 0x10000, one of 64 KB reaches 0x20000, and seven of 128 KB fill the 1
  // MB. Sector 11 therefore starts at 0x20000 + 6 * 0x20000 = 0xE0000.
  ASSERT_EQ(d.DeviceMemory().UnitCount(), 12u);
  EXPECT_EQ(d.DeviceMemory().UnitStart(4), 0x10000u);
  EXPECT_EQ(d.DeviceMemory().UnitStart(5), 0x20000u);
  EXPECT_EQ(d.DeviceMemory().UnitStart(11), 0xE0000u);
  Activate(d);
  // The answer is acknowledge, count less one, the two ID bytes high byte first, and acknowledge.
  EXPECT_EQ(Send(d, Code(0x02)), (Bytes{0x79, 0x01, 0x04, 0x13, 0x79}));
  // The probes are the start of sector 3, the first and last two bytes of sector 4, and the start
  // of sector 5, so an erase that is too short or too long shows up.
  for (uint32_t a : {0x0800C000u, 0x08010000u, 0x0801FFFEu, 0x08020000u})
    ASSERT_TRUE(WriteMem(d, a, {0, 0}));
  ASSERT_TRUE(ExtendedErase(d, {4}));  // 64 KB at 0x08010000
  EXPECT_EQ(ReadMem(d, 0x0800C000, 2), (Bytes{0, 0}));
  EXPECT_EQ(ReadMem(d, 0x08010000, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(ReadMem(d, 0x0801FFFE, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(ReadMem(d, 0x08020000, 2), (Bytes{0, 0}));
  EXPECT_FALSE(ExtendedErase(d, {12}));
  // Mass erase: FF FF 00.
  EXPECT_EQ(Send(d, Code(0x44)), Bytes{0x79});
  // FFFF is the mass erase code, and the last byte is the checksum FF ^ FF = 00.
  EXPECT_EQ(Send(d, {0xFF, 0xFF, 0x00}), Bytes{0x79});
  EXPECT_EQ(ReadMem(d, 0x08020000, 2), (Bytes{0xFF, 0xFF}));
}

TEST(Memory, ExtendedEraseOnAPagedPartWithAByteChecksumOverTheWholeRun) {
  // Pages 1 and 2: 00 01 00 01 00 02 and the checksum 02.
  DeviceConfig c;
  // Switches the default paged product to command 0x44, which takes 16-bit page numbers.
  c.ExtendedErase = true;
  Device d{c};
  Activate(d);
  for (uint32_t page = 0; page < 3; ++page)
    ASSERT_TRUE(WriteMem(d, 0x08000000 + page * 2048, {0, 0}));
  EXPECT_EQ(Send(d, Code(0x44)), Bytes{0x79});
  // The count 00 01 means two pages, and the checksum covers the count as well: 01 ^ 01 ^ 02 = 02.
  EXPECT_EQ(Send(d, {0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x02}), Bytes{0x79});
  EXPECT_EQ(ReadMem(d, 0x08000000, 1), Bytes{0});
  EXPECT_EQ(ReadMem(d, 0x08000800, 1), Bytes{0xFF});
  EXPECT_EQ(ReadMem(d, 0x08001000, 1), Bytes{0xFF});
}

TEST(Memory, ProductsBringTheirLayouts) {
  struct Case {
    uint16_t Pid;
    uint32_t Flash;
    size_t Units;
    uint32_t OptionAddress;
    uint8_t FirstOptionByte;
    uint8_t Erased;
    uint8_t Version;
  };
  // Flash divided by units gives the page size: 2 KB for 0x414, 256 bytes for 0x416. The two rows
  // with 12 units have sectors of unequal size, so there the division does not apply.
  const Case cases[] = {
      {0x412, 32 * 1024, 32, 0x1FFFF800, 0xA5, 0xFF, 0x22},
      {0x410, 128 * 1024, 128, 0x1FFFF800, 0xA5, 0xFF, 0x22},
      {0x414, 512 * 1024, 256, 0x1FFFF800, 0xA5, 0xFF, 0x22},
      {0x418, 256 * 1024, 128, 0x1FFFF800, 0xA5, 0xFF, 0x22},
      {0x430, 1024 * 1024, 512, 0x1FFFF800, 0xA5, 0xFF, 0x30},
      {0x440, 64 * 1024, 64, 0x1FFFF800, 0xAA, 0xFF, 0x31},
      {0x411, 1024 * 1024, 12, 0x1FFFC000, 0xEF, 0xFF, 0x31},
      {0x413, 1024 * 1024, 12, 0x1FFFC000, 0xEF, 0xFF, 0x31},
      {0x416, 128 * 1024, 512, 0x1FF80000, 0xAA, 0x00, 0x31},
      {0x427, 256 * 1024, 1024, 0x1FF80000, 0xAA, 0x00, 0x31},
      {0x436, 384 * 1024, 1536, 0x1FF80000, 0xAA, 0x00, 0x31},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    config.ProductId = c.Pid;
    Device d{config};
    EXPECT_EQ(d.DeviceMemory().FlashSize(), c.Flash) << std::hex << c.Pid;
    EXPECT_EQ(d.DeviceMemory().UnitCount(), c.Units) << std::hex << c.Pid;
    EXPECT_EQ(d.Version(), c.Version) << std::hex << c.Pid;
    EXPECT_EQ(d.DeviceMemory().Flash()[0], c.Erased) << std::hex << c.Pid;
    Activate(d);
    // at(0) throws if the read was refused and came back empty, where plain indexing would be
    // undefined.
    EXPECT_EQ(ReadMem(d, c.OptionAddress, 16).at(0), c.FirstOptionByte) << std::hex << c.Pid;
    EXPECT_FALSE(d.DeviceMemory().ReadoutProtected()) << std::hex << c.Pid;
  }
}

TEST(Memory, FlashTimingIsAttachedToTheAcknowledges) {
  DeviceConfig c;
  c.FlashTiming = true;
  Device d{c};
  Activate(d);
  Send(d, Code(0x31));
  Send(d, Addr(0x08000000));
  // FF is count less one, so 256 data bytes follow. They are all zero, which leaves the checksum
  // at FF.
  Bytes frame = {0xFF};
  frame.insert(frame.end(), 256, 0x00);
  frame.push_back(Xor(frame));
  // The frame is handed over directly, because the answer has to be fetched with TransmitTimed to
  // see its delay.
  d.Receive(frame.data(), frame.size());
  uint8_t out[4];
  uint64_t delay[4];
  ASSERT_EQ(d.TransmitTimed(out, delay, 4), 1u);
  EXPECT_EQ(out[0], 0x79);
  // Flash is programmed in half-words, so 256 bytes cost 128 programming times, all carried by the
  // single acknowledge.
  EXPECT_EQ(delay[0], 128 * kHalfWordProgramNs);
  Send(d, Code(0x43));
  // 02 asks for three pages, 0, 1 and 2; the checksum is 02 ^ 00 ^ 01 ^ 02 = 01.
  const Bytes pages = {0x02, 0x00, 0x01, 0x02, 0x01};
  d.Receive(pages.data(), pages.size());
  ASSERT_EQ(d.TransmitTimed(out, delay, 4), 1u);
  EXPECT_EQ(delay[0], 3 * kPageEraseNs);
  // Without the option nothing is attached.
  Device quick{DeviceConfig{}};
  Activate(quick);
  Send(quick, Code(0x43));
  quick.Receive(pages.data(), pages.size());
  ASSERT_EQ(quick.TransmitTimed(out, delay, 4), 1u);
  // The same erase frame as above, now answered with a delay of zero.
  EXPECT_EQ(delay[0], 0u);
}

TEST(Memory, EraseTimesFollowTheFamilyAndTheUnitSize) {
  constexpr uint64_t kMs = 1000000;
  struct Case {
    uint16_t Pid;
    std::vector<uint16_t> Units;  // empty: mass erase
    uint64_t Ns;
  };
  // Times add up over the listed units: sectors 5 and 6 take 1000 ms each, so 2000 ms together.
  // Mass erase grows with the F4 flash size, from 8 s for 1 MB to 16 s for 2 MB, while the F1 XL
  // part has one fixed time.
  const Case cases[] = {
      {0x413, {0}, 250 * kMs},              // 16 KB sector
      {0x413, {4}, 550 * kMs},              // 64 KB sector
      {0x413, {5, 6}, 2000 * kMs},          // two 128 KB sectors
      {0x413, {}, 8000 * kMs},              // 1 MB
      {0x419, {}, 16000 * kMs},             // 2 MB
      {0x411, {11}, 1000 * kMs},            // F2: the same sector table
      {0x430, {0, 511}, 2 * kPageEraseNs},  // F1 XL pages through EXTENDED ERASE
      {0x430, {}, kMassEraseNs},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    config.ProductId = c.Pid;
    config.FlashTiming = true;
    Device d{config};
    ASSERT_TRUE(Activate(d));
    ASSERT_EQ(Send(d, Code(0x44)), Bytes{0x79});
    Bytes frame;
    if (c.Units.empty()) {
      frame = {0xFF, 0xFF, 0x00};
    } else {
      // The count is sent less one, which an empty list could not express; that case took the mass
      // erase branch above.
      const uint16_t n = static_cast<uint16_t>(c.Units.size() - 1);
      frame = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      for (uint16_t u : c.Units) {
        frame.push_back(static_cast<uint8_t>(u >> 8));
        frame.push_back(static_cast<uint8_t>(u));
      }
      // Must come last, since the checksum covers the count and all unit numbers. For sectors 5
      // and 6 the frame is 00 01 00 05 00 06 and the checksum 02.
      frame.push_back(Xor(frame));
    }
    d.Receive(frame.data(), frame.size());
    uint8_t out[4];
    uint64_t delay[4];
    // However many units are erased, one acknowledge answers and carries the whole time.
    ASSERT_EQ(d.TransmitTimed(out, delay, 4), 1u) << std::hex << c.Pid;
    EXPECT_EQ(out[0], 0x79) << std::hex << c.Pid;
    EXPECT_EQ(delay[0], c.Ns) << std::hex << c.Pid << " " << c.Units.size();
  }
}

}  // namespace
}  // namespace varnel::sim::test
