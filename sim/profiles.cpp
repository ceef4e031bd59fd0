// The product table. Sizes, addresses and granularities follow the controllers' reference data;
// where a bootloader version was never seen on real silicon the table uses 0x31 for the parts
// whose bootloader offers EXTENDED ERASE.
#include "sim/profiles.h"

#include <algorithm>

namespace varnel::sim {
namespace {

// Builds the fixed list of controller profiles on first use and answers lookups by product
// identifier from it. One builder per flash family fills in what its parts share and takes the
// differences as arguments; the table then adjusts single rows where a part departs from its
// family. A field that a builder leaves alone keeps its default from Profile, so a changed default
// there reaches these rows too.
constexpr uint32_t kKiB = 1024;

// The value of `rdp0` also picks the family's register addresses below, so a part given 0xAA gets
// a different size register and ID address. Version, erase command, erased value and WRP bit count
// stay at Profile's defaults.
Profile F1(uint16_t pid, const char* name, uint32_t flash, uint32_t page, uint32_t pagesPerBit,
           uint32_t systemStart, uint32_t ramReservedEnd, uint32_t ramEnd, uint8_t rdp0 = 0xA5) {
  Profile p;
  p.ProductId = pid;
  p.Name = name;
  p.FlashSize = flash;
  p.PageSize = page;
  // With 32 WRP bits, 128 pages at 4 per bit fit exactly. A 512 KiB part has 256 pages at 2 per
  // bit: bits 0-30 cover pages 0-61 and bit 31 all of 62-255.
  p.WrpPagesPerBit = pagesPerBit;
  p.Layout = OptionLayout::F1;
  p.OptionAddress = 0x1FFFF800;
  p.OptionSize = 16;
  p.RdpLevel0 = rdp0;
  p.SystemStart = systemStart;
  // The end is exclusive and equals OptionAddress, so system memory stops where the option bytes
  // begin.
  p.SystemEnd = 0x1FFFF800;
  p.RamReservedEnd = ramReservedEnd;
  p.RamEnd = ramEnd;
  // F1 parts keep it at 0x1FFFF7E0, the F0/F3 parts (RDP level 0 = 0xAA) at 0x1FFFF7CC.
  p.FlashSizeRegister = rdp0 == 0xA5 ? 0x1FFFF7E0 : 0x1FFFF7CC;
  p.UniqueIdAddress = rdp0 == 0xA5 ? 0x1FFFF7E8 : 0x1FFFF7AC;
  return p;
}

// PageSize stays 0, which marks the flash as sectored. Nothing checks `flash` against `banks`:
// each bank adds 4 x 16 + 64 + 7 x 128 = 1024 KiB, so the two must be changed together.
Profile F4(uint16_t pid, const char* name, uint32_t flash, uint32_t ramReservedEnd, uint32_t ramEnd,
           int banks) {
  Profile p;
  p.ProductId = pid;
  p.Name = name;
  p.FlashSize = flash;
  for (int b = 0; b < banks; ++b) {
    for (int i = 0; i < 4; ++i) p.Sectors.push_back(16 * kKiB);
    p.Sectors.push_back(64 * kKiB);
    for (int i = 0; i < 7; ++i) p.Sectors.push_back(128 * kKiB);
  }
  p.WrpBits = 12;
  p.Layout = OptionLayout::F2F4;
  p.OptionAddress = 0x1FFFC000;
  p.OptionSize = 16;
  p.RdpLevel0 = 0xAA;
  p.SystemStart = 0x1FFF0000;
  p.SystemEnd = 0x1FFF7800;
  p.RamReservedEnd = ramReservedEnd;
  p.RamEnd = ramEnd;
  p.Version = 0x31;
  p.ExtendedErase = true;
  // The F4 lines have the register after the OTP area; the F2 has none.
  if (pid != 0x411) p.FlashSizeRegister = 0x1FFF7A22;
  if (pid != 0x411) p.UniqueIdAddress = 0x1FFF7A10;
  return p;
}

Profile L1(uint16_t pid, const char* name, uint32_t flash, uint32_t systemEnd,
           uint32_t ramReservedEnd, uint32_t ramEnd) {
  Profile p;
  p.ProductId = pid;
  p.Name = name;
  p.FlashSize = flash;
  p.PageSize = 256;
  p.WrpPagesPerBit = 16;
  // A bit covers 16 pages of 256 bytes, 4 KiB: 384 KiB gives 96 bits.
  p.WrpBits = flash / (16 * 256);  // 32 bits per 128 KB
  p.Layout = OptionLayout::L1;
  p.OptionAddress = 0x1FF80000;
  p.OptionSize = 32;
  p.RdpLevel0 = 0xAA;
  p.SystemStart = 0x1FF00000;
  p.SystemEnd = systemEnd;
  p.RamReservedEnd = ramReservedEnd;
  p.RamEnd = ramEnd;
  p.Version = 0x31;
  p.ExtendedErase = true;
  p.MassErase = false;
  p.Erased = 0x00;
  // Cat.1 and Cat.2 keep it at 0x1FF8004C, the larger categories at 0x1FF800CC.
  p.FlashSizeRegister = pid == 0x416 ? 0x1FF8004C : 0x1FF800CC;
  // Modelled as 12 bytes in a row (the real L1 parts spread the three words).
  p.UniqueIdAddress = pid == 0x416 ? 0x1FF80050 : 0x1FF800D0;
  return p;
}

// Works on its own copy and returns it, so it can wrap a builder call inside push_back.
Profile WithExtendedErase(Profile p, uint8_t version) {
  p.ExtendedErase = true;
  p.Version = version;
  return p;
}

std::vector<Profile> BuildTable() {
  std::vector<Profile> t;
  t.push_back(
      F1(0x412, "F1 low-density", 32 * kKiB, 1 * kKiB, 4, 0x1FFFF000, 0x20000200, 0x20002800));
  // 32 pages at 4 per bit need only 8 bits, not the default 32. back() is the row just pushed, so
  // this must stay directly after it.
  t.back().WrpBits = 8;
  t.push_back(
      F1(0x410, "F1 medium-density", 128 * kKiB, 1 * kKiB, 4, 0x1FFFF000, 0x20000200, 0x20005000));
  t.push_back(
      F1(0x414, "F1 high-density", 512 * kKiB, 2 * kKiB, 2, 0x1FFFF000, 0x20000200, 0x20010000));
  t.push_back(WithExtendedErase(
      F1(0x430, "F1 XL-density", 1024 * kKiB, 2 * kKiB, 2, 0x1FFFE000, 0x20000800, 0x20018000),
      0x30));
  // System memory starts lower here: 0x1FFFB000 to 0x1FFFF800 is 18 KiB, against 2 KiB for a start
  // at 0x1FFFF000.
  t.push_back(F1(0x418, "F1 connectivity line", 256 * kKiB, 2 * kKiB, 2, 0x1FFFB000, 0x20001000,
                 0x20010000));
  t.push_back(
      F1(0x420, "F100 value line", 128 * kKiB, 1 * kKiB, 4, 0x1FFFF000, 0x20000200, 0x20002000));
  t.push_back(F1(0x428, "F100 high-density value line", 512 * kKiB, 2 * kKiB, 2, 0x1FFFF000,
                 0x20000200, 0x20008000));
  t.push_back(WithExtendedErase(
      F1(0x440, "F05x", 64 * kKiB, 1 * kKiB, 4, 0x1FFFEC00, 0x20000800, 0x20002000, 0xAA), 0x31));
  t.push_back(WithExtendedErase(
      F1(0x444, "F03x", 32 * kKiB, 1 * kKiB, 4, 0x1FFFEC00, 0x20000800, 0x20001000, 0xAA), 0x31));
  t.push_back(WithExtendedErase(
      F1(0x422, "F302/F303", 256 * kKiB, 2 * kKiB, 2, 0x1FFFD800, 0x20001400, 0x2000A000, 0xAA),
      0x31));
  t.push_back(WithExtendedErase(
      F1(0x432, "F373/F378", 256 * kKiB, 2 * kKiB, 2, 0x1FFFD800, 0x20001400, 0x20008000, 0xAA),
      0x31));
  t.push_back(F4(0x411, "F2", 1024 * kKiB, 0x20002000, 0x20020000, 1));
  t.push_back(F4(0x413, "F405/F407/F415/F417", 1024 * kKiB, 0x20003000, 0x20020000, 1));
  t.push_back(F4(0x419, "F42x/F43x", 2048 * kKiB, 0x20003000, 0x20030000, 2));
  t.push_back(L1(0x416, "L1 Cat.1", 128 * kKiB, 0x1FF01000, 0x20000800, 0x20004000));
  t.push_back(L1(0x427, "L1 Cat.3", 256 * kKiB, 0x1FF02000, 0x20001000, 0x20008000));
  t.push_back(L1(0x436, "L1 Cat.4", 384 * kKiB, 0x1FF02000, 0x20001000, 0x2000C000));
  // KnownProductIds relies on this order. Sorting moves the rows, so it has to happen before
  // FindProfile hands out pointers to them.
  std::sort(t.begin(), t.end(),
            [](const Profile& a, const Profile& b) { return a.ProductId < b.ProductId; });
  return t;
}

// The local static is built once, on the first call, and is const afterwards, so the addresses of
// its rows stay fixed.
const std::vector<Profile>& Table() {
  static const std::vector<Profile> kTable = BuildTable();
  return kTable;
}

}  // namespace

// The pointer refers to the shared table: the caller must not free it, and has to handle null for
// an unknown identifier.
const Profile* FindProfile(uint16_t productId) {
  for (const Profile& p : Table()) {
    if (p.ProductId == productId) return &p;
  }
  return nullptr;
}

std::vector<uint16_t> KnownProductIds() {
  std::vector<uint16_t> ids;
  for (const Profile& p : Table()) ids.push_back(p.ProductId);
  return ids;
}

}  // namespace varnel::sim
