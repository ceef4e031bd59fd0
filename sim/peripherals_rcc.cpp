// The RCC model of peripherals.h (RM0008 7.3): the clock tree from the internal oscillator and
// the PLL, and the peripherals' clock enables.
#include <algorithm>

#include "sim/peripherals.h"
#include "sim/peripherals_shared.h"

namespace varnel::sim {
namespace {

using registers::kMaxSysclkHz;

constexpr uint64_t kPllLockNs = 200000;  // the datasheet's PLL lock time, at most
constexpr uint32_t kHsiHz = 8000000;
constexpr uint32_t kMaxApb1Hz = 36000000;

}  // namespace

// RCC: the internal oscillator is always ready; the PLL locks kPllLockNs after PLLON; SW takes
// effect when the source is ready, and SWS shows the source in use. No crystal is fitted.
bool Peripherals::ReadRcc(uint32_t offset, uint32_t& value) {
  UpdateClock();
  switch (offset) {
    case 0x00: {
      const bool locked = (rccCr_ & (1u << 24)) && NowNs() >= pllReadyNs_;
      value = (rccCr_ & ~(1u << 25)) | (locked ? 1u << 25 : 0);
      return true;
    }
    case 0x04:
      value = rccCfgr_;
      return true;
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x20:
    case 0x24:
      value = 0;
      return true;
    case 0x14:
      value = ahbEnr_;
      return true;
    case 0x18:
      value = apb2Enr_;
      return true;
    case 0x1C:
      value = apb1Enr_;
      return true;
    default:
      return false;
  }
}

bool Peripherals::WriteRcc(uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x00: {
      if (value & (1u << 16)) return Refuse("RCC: HSEON set, but no crystal is fitted");
      const bool pllWasOn = (rccCr_ & (1u << 24)) != 0;
      const bool pllOn = (value & (1u << 24)) != 0;
      if (pllWasOn && !pllOn && ((rccCfgr_ >> 2) & 3u) == 2u) break;  // PLL in use: kept on
      if (pllOn && !pllWasOn) pllReadyNs_ = NowNs() + kPllLockNs;
      rccCr_ = (value & 0x010D00F9u) | 0x03u;
      break;
    }
    case 0x04: {
      if (value & (1u << 16)) return Refuse("RCC: PLL source HSE, but no crystal is fitted");
      uint32_t next = (rccCfgr_ & 0xCu) | (value & ~0xCu);
      // PLLSRC, PLLXTPRE and PLLMUL are written only while the PLL is off.
      if (rccCr_ & (1u << 24)) next = (next & ~0x003F0000u) | (rccCfgr_ & 0x003F0000u);
      rccCfgr_ = next;
      break;
    }
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x20:
    case 0x24:
      break;
    case 0x14:
      ahbEnr_ = value;
      break;
    case 0x18:
      apb2Enr_ = value;
      break;
    case 0x1C:
      apb1Enr_ = value;
      break;
    default:
      return false;
  }
  UpdateClock();
  return fault_.empty();
}

void Peripherals::UpdateClock() {
  const uint32_t sw = rccCfgr_ & 3u;
  const bool pllReady = (rccCr_ & (1u << 24)) && NowNs() >= pllReadyNs_;
  uint32_t sws = (rccCfgr_ >> 2) & 3u;
  if (sw == 0) sws = 0;
  if (sw == 2 && pllReady) sws = 2;
  rccCfgr_ = (rccCfgr_ & ~0xCu) | (sws << 2);
  uint32_t hz = kHsiHz;
  if (sws == 2) {
    const uint32_t mul = std::min(((rccCfgr_ >> 18) & 0xFu) + 2, 16u);
    hz = kHsiHz / 2 * mul;
  }
  const uint32_t hpre = (rccCfgr_ >> 4) & 0xFu;
  static constexpr uint32_t kAhbShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};
  const uint32_t hclk = hpre < 8 ? hz : hz >> kAhbShift[hpre - 8];
  const uint32_t ppre1 = (rccCfgr_ >> 8) & 7u, ppre2 = (rccCfgr_ >> 11) & 7u;
  const uint32_t pclk1 = ppre1 < 4 ? hclk : hclk >> (ppre1 - 3);
  pclk2Hz_ = ppre2 < 4 ? hclk : hclk >> (ppre2 - 3);
  if (hz > kMaxSysclkHz && fault_.empty()) fault_ = "system clock above 72 MHz";
  if (pclk1 > kMaxApb1Hz && fault_.empty()) fault_ = "APB1 clock above 36 MHz";
  if (hclk != sysclkHz_) {
    sysclkHz_ = hclk;
    cyclePs_ = 1000000000000ull / hclk;
  }
}

}  // namespace varnel::sim
