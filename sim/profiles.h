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
  uint16_t ProductId = 0;
  std::string Name;
  uint32_t FlashSize = 0;         // default size in bytes
  uint32_t PageSize = 0;          // uniform erase unit; 0 when the flash has sectors
  std::vector<uint32_t> Sectors;  // sector sizes in order (F2/F4), repeated per bank when needed
  uint32_t WrpPagesPerBit = 0;    // pages per WRP bit (ignored for sector parts: one bit each)
  uint32_t WrpBits = 32;          // the last bit covers every page after the ones before it
  OptionLayout Layout = OptionLayout::F1;
  uint32_t OptionAddress = 0x1FFFF800;
  uint32_t OptionSize = 16;
  uint8_t RdpLevel0 = 0xA5;  // the RDP value that means "not protected"
  uint32_t SystemStart = 0;  // system memory, end exclusive
  uint32_t SystemEnd = 0;
  uint32_t RamReservedEnd = 0;  // 0x20000000 up to here belongs to the bootloader
  uint32_t RamEnd = 0;
  uint8_t Version = 0x22;      // bootloader protocol version
  bool ExtendedErase = false;  // offers 0x44 instead of 0x43
  bool MassErase = true;       // L1 parts refuse 0xFFFF
  uint8_t Erased = 0xFF;       // what erased flash reads
  // Where the controller keeps its flash size in KB (16 bits, little-endian); 0 when the line has
  // no such register.
  uint32_t FlashSizeRegister = 0;
  // Where the 96-bit unique device ID lies (12 bytes, read only); 0 when the model has none.
  uint32_t UniqueIdAddress = 0;
};

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kRamBase = 0x20000000;

// The profile of a product identifier, or null when the simulator does not know it.
const Profile* FindProfile(uint16_t productId);
// Every product identifier the simulator knows, in ascending order.
std::vector<uint16_t> KnownProductIds();

}  // namespace varnel::sim
