// The product lines, from the controllers' reference manuals and the bootloader notes.
#include "engine/product_lines.h"

#include <algorithm>

namespace varnel {
namespace {

// Answers two independent questions about a controller: which table row its product identifier
// matches, and how long its erases may take. The first is a search through a constant table. The
// second is worked out from the page sizes of the device map alone, without the table. Neither
// keeps state, so they can be called in any order.
constexpr uint32_t kOptionsF1 = 0x1FFFF800;
constexpr uint32_t kOptionsF4 = 0x1FFFC000;
constexpr uint32_t kOptionsL1 = 0x1FF80000;
constexpr uint32_t kSizeF1 = 0x1FFFF7E0;
constexpr uint32_t kSizeF0F3 = 0x1FFFF7CC;
constexpr uint32_t kSizeF4 = 0x1FFF7A22;
constexpr uint32_t kSizeL1Small = 0x1FF8004C;  // Cat.1 and Cat.2
constexpr uint32_t kSizeL1Large = 0x1FF800CC;  // Cat.3 and larger
// The 96-bit unique device ID (read through READ MEMORY only while read protection is off).
constexpr uint32_t kUidF1 = 0x1FFFF7E8;
constexpr uint32_t kUidF0F3 = 0x1FFFF7AC;
constexpr uint32_t kUidF4 = 0x1FFF7A10;
constexpr uint32_t kUidL1Small = 0x1FF80050;
constexpr uint32_t kUidL1Large = 0x1FF800D0;

// Rows are filled by position, and swapped addresses would still compile. Identifiers must stay
// unique, because the search stops at the first match.
constexpr ProductLine kLines[] = {
    {0x412, "F1 low-density", kOptionsF1, kSizeF1, true, kUidF1},
    {0x410, "F1 medium-density", kOptionsF1, kSizeF1, true, kUidF1},
    {0x414, "F1 high-density", kOptionsF1, kSizeF1, true, kUidF1},
    {0x430, "F1 XL-density", kOptionsF1, kSizeF1, true, kUidF1},
    {0x418, "F1 connectivity line (F105/F107)", kOptionsF1, kSizeF1, true, kUidF1},
    {0x420, "F100 low/medium-density value line", kOptionsF1, kSizeF1, true, kUidF1},
    {0x428, "F100 high-density value line", kOptionsF1, kSizeF1, true, kUidF1},
    {0x411, "F2", kOptionsF4, 0, false, 0},
    {0x413, "F405/F407/F415/F417", kOptionsF4, kSizeF4, false, kUidF4},
    {0x419, "F42x/F43x", kOptionsF4, kSizeF4, false, kUidF4},
    {0x416, "L1 Cat.1", kOptionsL1, kSizeL1Small, false, kUidL1Small},
    {0x427, "L1 Cat.3", kOptionsL1, kSizeL1Large, false, kUidL1Large},
    {0x436, "L1 Cat.4", kOptionsL1, kSizeL1Large, false, kUidL1Large},
    {0x440, "F05x/F030x8", kOptionsF1, kSizeF0F3, false, kUidF0F3},
    {0x444, "F03x", kOptionsF1, kSizeF0F3, false, kUidF0F3},
    {0x422, "F302/F303 xB/xC, F358", kOptionsF1, kSizeF0F3, false, kUidF0F3},
    {0x432, "F373/F378", kOptionsF1, kSizeF0F3, false, kUidF0F3},
};

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const ProductLine* FindProductLine(uint32_t productId) {
  for (const ProductLine& line : kLines) {
    if (line.Id == productId) return &line;
  }
  return nullptr;
}

namespace {

constexpr uint32_t kLargestPage = 4 * 1024;
constexpr uint32_t kPageEraseMs = 40;  // pages and the mass erase of paged flash

// Limits are inclusive. Above 64 KB the size is rounded up to whole 128 KB sectors: 256 KB gives 2
// * 2000 = 4000 ms.
uint32_t UnitEraseMs(uint32_t size) {
  if (size <= kLargestPage) return kPageEraseMs;
  if (size <= 16 * 1024) return 500;
  if (size <= 64 * 1024) return 1100;
  constexpr uint32_t kSector = 128 * 1024;
  return 2000 * ((size + kSector - 1) / kSector);
}

}  // namespace

WorkBudget WorkBudgetFor(const DeviceMap& map) {
  // Leaving early keeps WorkBudget's defaults; the zeros below would otherwise be returned for an
  // empty map.
  if (map.Pages.empty()) return WorkBudget{};
  WorkBudget budget{0, 0};
  uint64_t sum = 0;
  uint32_t largest = 0;
  for (const MapPage& page : map.Pages) {
    largest = std::max(largest, page.Size);
    sum += UnitEraseMs(page.Size);
  }
  budget.UnitEraseMs = UnitEraseMs(largest);
  // One page above 4 KB switches the whole map to the sum. Four sectors of 16 KB, one of 64 KB and
  // seven of 128 KB give 2000 + 1100 + 14000 = 17100 ms. The 64-bit sum is capped before it is
  // narrowed to 32 bits.
  budget.MassEraseMs = largest <= kLargestPage
                           ? kPageEraseMs
                           : static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFu));
  return budget;
}

}  // namespace varnel
