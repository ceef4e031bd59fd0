// The system control space model of peripherals.h (PM0056 4.4, 4.5): SysTick and the SCB.
#include "sim/peripherals.h"
#include "sim/peripherals_shared.h"

namespace varnel::sim {
using registers::kMaxSysclkHz;

uint64_t Peripherals::SysTickTicks() const {
  const uint64_t divider = (systCsr_ & 4u) ? 1 : 8;
  return (cycles_ - systStartCycles_) / divider;
}

uint64_t Peripherals::SysTickWraps() const {
  if (!(systCsr_ & 1u)) return systLastWraps_;
  return SysTickTicks() / (uint64_t{systRvr_ & 0xFFFFFF} + 1);
}

// SysTick counts the processor clock (CLKSOURCE) or HCLK/8 down from RVR; COUNTFLAG says it
// reached 0 since CSR was last read. The SCB: CPUID, VTOR and AIRCR's system reset.
bool Peripherals::ReadScs(uint32_t offset, uint32_t& value) {
  switch (offset) {
    case 0x010: {
      const uint64_t wraps = SysTickWraps();
      value = systCsr_ | (wraps > systLastWraps_ ? 0x10000u : 0);
      systLastWraps_ = wraps;
      return true;
    }
    case 0x014:
      value = systRvr_;
      return true;
    case 0x018: {
      const uint64_t period = uint64_t{systRvr_ & 0xFFFFFF} + 1;
      const uint64_t ticks = SysTickTicks();
      value = !(systCsr_ & 1u) || ticks == 0 ? 0 : uint32_t(systRvr_ - (ticks - 1) % period);
      return true;
    }
    case 0x01C:
      value = 0x40000000u | (kMaxSysclkHz / 8000 - 1);
      return true;
    case 0xD00:
      value = 0x411FC231u;
      return true;  // Cortex-M3 r1p1
    case 0xD04:
      value = 0;
      return true;
    case 0xD08:
      value = vtor_;
      return true;
    case 0xD0C:
      value = 0xFA050000u;
      return true;
    default:
      return false;
  }
}

bool Peripherals::WriteScs(uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x010:
      if (value & 2u) return Refuse("SysTick: its interrupt is not modelled");
      if ((value & 1u) && !(systCsr_ & 1u)) {
        systStartCycles_ = cycles_;
        systLastWraps_ = 0;
      }
      systCsr_ = value & 7u;
      return true;
    case 0x014:
      systRvr_ = value & 0xFFFFFF;
      return true;
    case 0x018:
      systStartCycles_ = cycles_;
      systLastWraps_ = 0;
      return true;
    case 0xD08:
      vtor_ = value & 0x3FFFFF80u;
      return true;
    case 0xD0C:
      if ((value >> 16) != 0x05FA) return true;  // without the key the write is ignored
      if (value & 4u) resetRequested_ = true;
      if (value & 1u) return Refuse("AIRCR: VECTRESET (a core-only reset) is not modelled");
      return true;
    default:
      return false;
  }
}

}  // namespace varnel::sim
