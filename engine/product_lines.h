// What a product identifier (GET ID) tells about the controller: the line it belongs to, where
// its option bytes lie, where it keeps its flash size, and whether its bootloader's GET VERSION
// counts the read-protection changes in its two option bytes, and where its unique ID lies.
#pragma once

#include <cstdint>

namespace varnel {

struct ProductLine {
  uint16_t Id = 0;
  const char* Name = "";
  uint32_t OptionBytesAddress = 0x1FFFF800;
  uint32_t FlashSizeRegister = 0;        // 16 bits, in KB; 0: the line has none
  bool VersionCountsProtection = false;  // F1: times read protection was enabled, disabled
  uint32_t UniqueIdAddress = 0;          // the 96-bit unique device ID; 0: not known for the line
};

// The line of a product identifier, or null for one we do not know.
const ProductLine* FindProductLine(uint32_t productId);

}  // namespace varnel
