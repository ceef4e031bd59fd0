// Read and write protection as the device tells it through reads alone: a READ MEMORY refused at
// its first acknowledge means read protection; otherwise the option bytes' WRP bits, mapped to the
// flash they cover on the product's line and to the pages of a device map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "maps/device_map.h"

namespace varnel {

// A stretch of flash, the end excluded.
struct FlashRange {
  uint64_t From = 0;
  uint64_t To = 0;
};

// The flash ranges the WRP bits of `values` protect on the line of `productId`, in address order
// (neighbours joined); none when the line's WRP layout is not known.
std::optional<std::vector<FlashRange>> WriteProtectedRanges(uint32_t productId,
                                                            const OptionValues& values);

// Whether 16 option bytes read at `address` hold their complements where the layout has them: a
// line that garbled them tells nothing about protection.
bool OptionBytesConsistent(uint32_t address, const uint8_t* bytes16);

// The protected ranges as the pages of `map`, as a clause: "pages 0-1 (0x08000000-0x08000FFF)
// are write protected", runs of pages joined by ", "; protected flash that no page of the map
// holds is named as such ("..., and so is 0x0801F000-0x0807FFFF, which the map does not hold").
// Empty when nothing is protected.
std::string ProtectedPagesText(const std::vector<FlashRange>& ranges, const DeviceMap* map);

// Whether two lists of ranges share a byte.
bool Overlap(const std::vector<FlashRange>& a, const std::vector<FlashRange>& b);

// What the device says about its protection, asked with READ MEMORY of the option bytes only.
struct ProtectionFinding {
  enum class Kind { Unknown, ReadProtected, WriteProtected, None };
  Kind What = Kind::Unknown;
  std::vector<FlashRange> Protected;  // WriteProtected: the flash the WRP bits protect
  std::string Why;                    // Unknown: why it could not be found out
  bool ReadAnswered = false;          // READ MEMORY answered: read protection is not on
};

// Reads the option bytes at link.OptionBytesAddress (one READ MEMORY; nothing else is sent) and
// decides: refused at the first acknowledge is read protection; any other failure, or bytes
// whose complements do not hold, leave it unknown. `productId` 0: the line is not known, so the
// WRP bits cannot be placed.
ProtectionFinding FindProtection(Link& link, uint32_t productId);

}  // namespace varnel
