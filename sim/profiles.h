// What each product identifier implies for the simulated controller: flash size and erase units,
// the option-byte area and its layout, system memory, RAM, write-protection granularity and the
// bootloader's own version and erase command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::sim {

enum class OptionLayout {
  F1,    // 0x1FFFF800: value/complement halfwords RDP USER DATA0 DATA1 WRP0-3; WRP bit 0 protects
  F2F4,  // 0x1FFFC000: USER RDP, fillers, nWRP at bytes 8-9; bit 0 protects
  L1,    // 0x1FF80000: value/complement words; erased reads 0x00; WRP bit 1 protects
};

struct Profile {
  uint16_t product_id = 0;
  std::string name;
  uint32_t flash_size = 0;         // default size in bytes
  uint32_t page_size = 0;          // uniform erase unit; 0 when the flash has sectors
  std::vector<uint32_t> sectors;   // sector sizes in order (F2/F4), repeated per bank when needed
  uint32_t wrp_pages_per_bit = 0;  // pages per WRP bit (ignored for sector parts: one bit each)
  uint32_t wrp_bits = 32;          // the last bit covers every page after the ones before it
  OptionLayout layout = OptionLayout::F1;
  uint32_t option_address = 0x1FFFF800;
  uint32_t option_size = 16;
  uint8_t rdp_level0 = 0xA5;  // the RDP value that means "not protected"
  uint32_t system_start = 0;  // system memory, end exclusive
  uint32_t system_end = 0;
  uint32_t ram_reserved_end = 0;  // 0x20000000 up to here belongs to the bootloader
  uint32_t ram_end = 0;
  uint8_t version = 0x22;       // bootloader protocol version
  bool extended_erase = false;  // offers 0x44 instead of 0x43
  bool mass_erase = true;       // L1 parts refuse 0xFFFF
  uint8_t erased = 0xFF;        // what erased flash reads
  // Where the controller keeps its flash size in KB (16 bits, little-endian); 0 when the line has
  // no such register.
  uint32_t flash_size_register = 0;
};

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kRamBase = 0x20000000;

// The profile of a product identifier, or null when the simulator does not know it.
const Profile* FindProfile(uint16_t product_id);
// Every product identifier the simulator knows, in ascending order.
std::vector<uint16_t> KnownProductIds();

}  // namespace varnel::sim
