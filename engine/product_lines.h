// What a product identifier (GET ID) tells about the controller: the line it belongs to, where
// its option bytes lie, where it keeps its flash size, and whether its bootloader's GET VERSION
// counts the read-protection changes in its two option bytes, and where its unique ID lies.
#pragma once

#include <cstdint>

#include "link/protocol.h"
#include "maps/device_map.h"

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

// How long the device described by `map` may work on an erase or on its option bytes, from the
// controllers' data sheets: an erase unit of up to 4 KB (a page) 40 ms, a sector of 16 KB 500 ms,
// of 64 KB 1.1 s, of 128 KB 2 s; the erase of everything 40 ms on paged flash and the sum of its
// sectors' times on sectored flash. A map without pages keeps the default.
WorkBudget WorkBudgetFor(const DeviceMap& map);

}  // namespace varnel
