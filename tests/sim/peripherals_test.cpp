// The peripheral models alone, as the core's accesses reach them: no emulator needed.
#include "sim/peripherals.h"

#include <gtest/gtest.h>

namespace varnel::sim {
namespace {

constexpr uint32_t kRccCr = 0x40021000, kRccCfgr = 0x40021004, kAhbEnr = 0x40021014,
                   kApb2Enr = 0x40021018;
constexpr uint32_t kAcr = 0x40022000, kKeyr = 0x40022004, kSr = 0x4002200C, kCr = 0x40022010,
                   kAr = 0x40022014, kWrpr = 0x40022020;
constexpr uint32_t kCrcDr = 0x40023000, kCrcCr = 0x40023008;
constexpr uint32_t kUsSr = 0x40013800, kUsDr = 0x40013804, kUsBrr = 0x40013808, kUsCr1 = 0x4001380C;
constexpr uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014, kAircr = 0xE000ED0C;

struct Rig {
  explicit Rig(bool timing = false) : Mem(*FindProfile(0x414), 0, 0), Io(Mem, timing) {}
  uint32_t Get(uint32_t address, unsigned size = 4) {
    uint32_t v = 0;
    EXPECT_TRUE(Io.Read(address, size, v)) << std::hex << address << ": " << Io.Fault();
    return v;
  }
  void Put(uint32_t address, uint32_t value, unsigned size = 4) {
    EXPECT_TRUE(Io.Write(address, size, value)) << std::hex << address << ": " << Io.Fault();
  }
  void Unlock() {
    Put(kKeyr, 0x45670123);
    Put(kKeyr, 0xCDEF89AB);
  }
  // USART1 on at 115200 from the 8 MHz internal clock, 8 data bits and even parity.
  void Usart() {
    Put(kApb2Enr, 1u << 14);
    Put(kUsBrr, 8000000 / 115200);
    Put(kUsCr1, (1u << 13) | (1u << 12) | (1u << 10) | (1u << 3) | (1u << 2));
  }
  Memory Mem;
  Peripherals Io;
};

TEST(Peripherals, ProgrammingFollowsTheFlashRules) {
  struct Case {
    const char* What;
    uint16_t Before, Value, After;
    uint32_t Flag;  // SR after the write, without BSY
  } cases[] = {
      {"an erased half-word", 0xFFFF, 0x1234, 0x1234, 0x20},
      {"a half-word that is not erased", 0x1234, 0x5678, 0x1234, 0x04},
      {"zero over any value", 0x1234, 0x0000, 0x0000, 0x20},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Mem.Flash()[0x100] = static_cast<uint8_t>(c.Before);
    rig.Mem.Flash()[0x101] = static_cast<uint8_t>(c.Before >> 8);
    rig.Unlock();
    rig.Put(kCr, 1);  // PG
    rig.Put(0x08000100, c.Value, 2);
    EXPECT_EQ(rig.Get(0x08000100, 2), c.After) << c.What;
    EXPECT_EQ(rig.Get(kSr), c.Flag) << c.What;
    rig.Put(kSr, 0x34);  // errors and EOP cleared by writing 1
    EXPECT_EQ(rig.Get(kSr), 0u) << c.What;
  }
}

TEST(Peripherals, TheInterfaceRefusesWhatThePartRefuses) {
  Rig rig;
  rig.Put(kCr, 1);
  EXPECT_EQ(rig.Get(kCr) & 0x81u, 0x80u);  // still locked: CR not written
  uint32_t v = 0;
  EXPECT_FALSE(rig.Io.Write(0x08000000, 2, 0));  // programming while locked
  EXPECT_NE(rig.Io.Fault().find("locked"), std::string::npos);

  Rig wrongKey;
  wrongKey.Put(kKeyr, 0x11111111);
  wrongKey.Put(kKeyr, 0x45670123);
  wrongKey.Put(kKeyr, 0xCDEF89AB);
  EXPECT_EQ(wrongKey.Get(kCr) & 0x80u, 0x80u);  // locked until reset

  Rig word;
  word.Unlock();
  word.Put(kCr, 1);
  EXPECT_FALSE(word.Io.Write(0x08000000, 4, 0));
  EXPECT_NE(word.Io.Fault().find("half-words"), std::string::npos);

  Rig fast;  // 64 MHz with no wait state: a flash read is refused
  fast.Put(kRccCfgr, 14u << 18 | 4u << 8);
  fast.Put(kRccCr, 0x83u | 1u << 24);
  fast.Io.AdvanceTo(1000000);
  fast.Put(kRccCfgr, 14u << 18 | 4u << 8 | 2u);
  EXPECT_EQ(fast.Io.CoreHz(), 64000000u);
  EXPECT_FALSE(fast.Io.Read(0x08000000, 4, v));
  EXPECT_NE(fast.Io.Fault().find("wait states"), std::string::npos);
  EXPECT_FALSE(fast.Io.Read(0x40000000, 4, v));  // a timer: no model
  EXPECT_NE(fast.Io.Fault().find("0x40000000"), std::string::npos);
}

TEST(Peripherals, ThePllLocksBeforeTheSwitchTakesEffect) {
  Rig rig;
  rig.Put(kRccCfgr, 14u << 18 | 4u << 8);
  rig.Put(kRccCr, 0x83u | 1u << 24);
  EXPECT_EQ(rig.Get(kRccCr) & (1u << 25), 0u);
  rig.Put(kRccCfgr, 14u << 18 | 4u << 8 | 2u);
  EXPECT_EQ((rig.Get(kRccCfgr) >> 2) & 3u, 0u);  // still on HSI
  EXPECT_EQ(rig.Io.CoreHz(), 8000000u);
  rig.Io.AdvanceTo(200000);
  EXPECT_NE(rig.Get(kRccCr) & (1u << 25), 0u);
  EXPECT_EQ((rig.Get(kRccCfgr) >> 2) & 3u, 2u);
  EXPECT_EQ(rig.Io.CoreHz(), 64000000u);
}

TEST(Peripherals, EraseKeepsProtectedPagesAndTakesItsTime) {
  Rig rig(true);
  rig.Mem.SetWrpWord(0xFFFFFFFE);  // pages 0 and 1
  std::fill(rig.Mem.Flash().begin(), rig.Mem.Flash().begin() + 0x2000, 0x00);
  EXPECT_EQ(rig.Get(kWrpr), 0xFFFFFFFEu);
  rig.Put(kAcr, 0x12);
  rig.Unlock();
  for (uint32_t page : {1u, 2u}) {
    rig.Put(kCr, 2);  // PER
    rig.Put(kAr, 0x08000000 + page * 0x800);
    rig.Put(kCr, 0x42);                        // PER | STRT
    EXPECT_EQ(rig.Get(kSr) & 1u, 1u) << page;  // busy for 40 ms
    rig.Io.AdvanceTo(rig.Io.NowNs() + 40000000);
    EXPECT_EQ(rig.Get(kSr), page == 1 ? 0x10u : 0x20u) << page;
    rig.Put(kSr, 0x34);
  }
  EXPECT_EQ(rig.Mem.Flash()[0x800], 0x00);
  EXPECT_EQ(rig.Mem.Flash()[0x1000], 0xFF);
}

TEST(Peripherals, TheCrcUnitComputesTheStm32Crc) {
  Rig rig;
  rig.Put(kAhbEnr, 0x14u | 1u << 6);
  rig.Put(kCrcCr, 1);
  rig.Put(kCrcDr, 0x12345678);
  EXPECT_EQ(rig.Get(kCrcDr), 0xDF8A8A2Bu);
  rig.Put(kCrcCr, 1);
  EXPECT_EQ(rig.Get(kCrcDr), 0xFFFFFFFFu);
}

TEST(Peripherals, TheUsartPacesOverrunsAndGarbles) {
  Rig rig;
  rig.Usart();
  rig.Io.SetHostRate(115200);
  EXPECT_EQ(rig.Io.UsartRate(), 115942u);  // BRR 69 at 8 MHz: 0.6 % off
  const uint8_t two[2] = {0x41, 0x42};
  rig.Io.HostSends(two, 2);
  EXPECT_EQ(rig.Get(kUsSr) & 0x20u, 0u);     // nothing has arrived yet
  rig.Io.AdvanceTo(200000);                  // both bytes arrived, the first was not read
  EXPECT_EQ(rig.Get(kUsSr) & 0x28u, 0x28u);  // RXNE and ORE
  EXPECT_EQ(rig.Get(kUsDr), 0x41u);          // the first; the second was lost
  EXPECT_EQ(rig.Get(kUsSr) & 0x28u, 0u);
  EXPECT_EQ(rig.Io.Overruns(), 1u);

  rig.Put(kUsDr, 0x55);
  EXPECT_EQ(rig.Get(kUsSr) & 0xC0u, 0x80u);  // TXE, not TC
  rig.Io.AdvanceTo(rig.Io.NowNs() + 100000);
  EXPECT_EQ(rig.Get(kUsSr) & 0xC0u, 0xC0u);
  auto sent = rig.Io.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Byte, 0x55);

  rig.Io.SetHostRate(125000);  // 7 % away: both ways garbled
  rig.Put(kUsDr, 0x55);
  rig.Io.AdvanceTo(rig.Io.NowNs() + 100000);
  sent = rig.Io.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].Byte, 0x55);
  EXPECT_EQ(rig.Io.GarbledBytes(), 1u);
}

TEST(Peripherals, SysTickWrapsAndAircrResets) {
  Rig rig;
  rig.Put(kSystRvr, 7999);  // 1 ms at 8 MHz
  rig.Put(kSystCsr, 5);
  EXPECT_EQ(rig.Get(kSystCsr) & 0x10000u, 0u);
  rig.Io.AdvanceTo(1000000);
  EXPECT_EQ(rig.Get(kSystCsr) & 0x10000u, 0x10000u);
  EXPECT_EQ(rig.Get(kSystCsr) & 0x10000u, 0u);  // cleared by the read
  EXPECT_EQ(rig.Io.NextEventNs(), 2000000u);
  rig.Put(kAircr, 0x00000004);  // without the key: ignored
  EXPECT_FALSE(rig.Io.ResetRequested());
  rig.Put(kAircr, 0x05FA0004);
  EXPECT_TRUE(rig.Io.ResetRequested());
}

}  // namespace
}  // namespace varnel::sim
