// The product table. Sizes, addresses and granularities follow the controllers' reference data;
// where a bootloader version was never seen on real silicon the table uses 0x31 for the parts
// whose bootloader offers EXTENDED ERASE.
#include "sim/profiles.h"

#include <algorithm>

namespace varnel::sim {
namespace {

constexpr uint32_t KB = 1024;

Profile F1(uint16_t pid, const char* name, uint32_t flash, uint32_t page, uint32_t pages_per_bit,
           uint32_t system_start, uint32_t ram_reserved_end, uint32_t ram_end,
           uint8_t rdp0 = 0xA5) {
  Profile p;
  p.product_id = pid;
  p.name = name;
  p.flash_size = flash;
  p.page_size = page;
  p.wrp_pages_per_bit = pages_per_bit;
  p.layout = OptionLayout::F1;
  p.option_address = 0x1FFFF800;
  p.option_size = 16;
  p.rdp_level0 = rdp0;
  p.system_start = system_start;
  p.system_end = 0x1FFFF800;
  p.ram_reserved_end = ram_reserved_end;
  p.ram_end = ram_end;
  // F1 parts keep it at 0x1FFFF7E0, the F0/F3 parts (RDP level 0 = 0xAA) at 0x1FFFF7CC.
  p.flash_size_register = rdp0 == 0xA5 ? 0x1FFFF7E0 : 0x1FFFF7CC;
  return p;
}

Profile F4(uint16_t pid, const char* name, uint32_t flash, uint32_t ram_reserved_end,
           uint32_t ram_end, int banks) {
  Profile p;
  p.product_id = pid;
  p.name = name;
  p.flash_size = flash;
  for (int b = 0; b < banks; ++b) {
    for (int i = 0; i < 4; ++i) p.sectors.push_back(16 * KB);
    p.sectors.push_back(64 * KB);
    for (int i = 0; i < 7; ++i) p.sectors.push_back(128 * KB);
  }
  p.wrp_bits = 12;
  p.layout = OptionLayout::F2F4;
  p.option_address = 0x1FFFC000;
  p.option_size = 16;
  p.rdp_level0 = 0xAA;
  p.system_start = 0x1FFF0000;
  p.system_end = 0x1FFF7800;
  p.ram_reserved_end = ram_reserved_end;
  p.ram_end = ram_end;
  p.version = 0x31;
  p.extended_erase = true;
  // The F4 lines have the register after the OTP area; the F2 has none.
  if (pid != 0x411) p.flash_size_register = 0x1FFF7A22;
  return p;
}

Profile L1(uint16_t pid, const char* name, uint32_t flash, uint32_t system_end,
           uint32_t ram_reserved_end, uint32_t ram_end) {
  Profile p;
  p.product_id = pid;
  p.name = name;
  p.flash_size = flash;
  p.page_size = 256;
  p.wrp_pages_per_bit = 16;
  p.wrp_bits = flash / (16 * 256);  // 32 bits per 128 KB
  p.layout = OptionLayout::L1;
  p.option_address = 0x1FF80000;
  p.option_size = 32;
  p.rdp_level0 = 0xAA;
  p.system_start = 0x1FF00000;
  p.system_end = system_end;
  p.ram_reserved_end = ram_reserved_end;
  p.ram_end = ram_end;
  p.version = 0x31;
  p.extended_erase = true;
  p.mass_erase = false;
  p.erased = 0x00;
  // Cat.1 and Cat.2 keep it at 0x1FF8004C, the larger categories at 0x1FF800CC.
  p.flash_size_register = pid == 0x416 ? 0x1FF8004C : 0x1FF800CC;
  return p;
}

Profile WithExtendedErase(Profile p, uint8_t version) {
  p.extended_erase = true;
  p.version = version;
  return p;
}

std::vector<Profile> BuildTable() {
  std::vector<Profile> t;
  t.push_back(F1(0x412, "F1 low-density", 32 * KB, 1 * KB, 4, 0x1FFFF000, 0x20000200, 0x20002800));
  t.back().wrp_bits = 8;
  t.push_back(
      F1(0x410, "F1 medium-density", 128 * KB, 1 * KB, 4, 0x1FFFF000, 0x20000200, 0x20005000));
  t.push_back(
      F1(0x414, "F1 high-density", 512 * KB, 2 * KB, 2, 0x1FFFF000, 0x20000200, 0x20010000));
  t.push_back(WithExtendedErase(
      F1(0x430, "F1 XL-density", 1024 * KB, 2 * KB, 2, 0x1FFFE000, 0x20000800, 0x20018000), 0x30));
  t.push_back(
      F1(0x418, "F1 connectivity line", 256 * KB, 2 * KB, 2, 0x1FFFB000, 0x20001000, 0x20010000));
  t.push_back(
      F1(0x420, "F100 value line", 128 * KB, 1 * KB, 4, 0x1FFFF000, 0x20000200, 0x20002000));
  t.push_back(F1(0x428, "F100 high-density value line", 512 * KB, 2 * KB, 2, 0x1FFFF000, 0x20000200,
                 0x20008000));
  t.push_back(WithExtendedErase(
      F1(0x440, "F05x", 64 * KB, 1 * KB, 4, 0x1FFFEC00, 0x20000800, 0x20002000, 0xAA), 0x31));
  t.push_back(WithExtendedErase(
      F1(0x444, "F03x", 32 * KB, 1 * KB, 4, 0x1FFFEC00, 0x20000800, 0x20001000, 0xAA), 0x31));
  t.push_back(WithExtendedErase(
      F1(0x422, "F302/F303", 256 * KB, 2 * KB, 2, 0x1FFFD800, 0x20001400, 0x2000A000, 0xAA), 0x31));
  t.push_back(WithExtendedErase(
      F1(0x432, "F373/F378", 256 * KB, 2 * KB, 2, 0x1FFFD800, 0x20001400, 0x20008000, 0xAA), 0x31));
  t.push_back(F4(0x411, "F2", 1024 * KB, 0x20002000, 0x20020000, 1));
  t.push_back(F4(0x413, "F405/F407/F415/F417", 1024 * KB, 0x20003000, 0x20020000, 1));
  t.push_back(F4(0x419, "F42x/F43x", 2048 * KB, 0x20003000, 0x20030000, 2));
  t.push_back(L1(0x416, "L1 Cat.1", 128 * KB, 0x1FF01000, 0x20000800, 0x20004000));
  t.push_back(L1(0x427, "L1 Cat.3", 256 * KB, 0x1FF02000, 0x20001000, 0x20008000));
  t.push_back(L1(0x436, "L1 Cat.4", 384 * KB, 0x1FF02000, 0x20001000, 0x2000C000));
  std::sort(t.begin(), t.end(),
            [](const Profile& a, const Profile& b) { return a.product_id < b.product_id; });
  return t;
}

const std::vector<Profile>& Table() {
  static const std::vector<Profile> table = BuildTable();
  return table;
}

}  // namespace

const Profile* FindProfile(uint16_t product_id) {
  for (const Profile& p : Table()) {
    if (p.product_id == product_id) return &p;
  }
  return nullptr;
}

std::vector<uint16_t> KnownProductIds() {
  std::vector<uint16_t> ids;
  for (const Profile& p : Table()) ids.push_back(p.product_id);
  return ids;
}

}  // namespace varnel::sim
