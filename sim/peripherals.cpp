// The register models of peripherals.h: the bus that routes each access to its model, the models'
// time, the CRC unit and GPIOA. Reset values, bits and behaviour follow RM0008 (RCC 7.3, CRC 4.4,
// USART 27.6, GPIO 9.2, device electronic signature 30), PM0075 (the flash interface, 3.1-3.7) and
// PM0056 (SysTick 4.5, SCB 4.4); each model group has its file: peripherals_rcc.cpp,
// peripherals_flash.cpp, peripherals_usart.cpp and peripherals_systick.cpp.
#include "sim/peripherals.h"

#include <algorithm>
#include <limits>

#include "sim/peripherals_shared.h"

namespace varnel::sim {
namespace {

using registers::Hex;
using registers::In;

constexpr uint32_t kRcc = 0x40021000;
constexpr uint32_t kFlashIf = 0x40022000;
constexpr uint32_t kCrc = 0x40023000;
constexpr uint32_t kUsart1 = 0x40013800;
constexpr uint32_t kGpioA = 0x40010800;
constexpr uint32_t kScs = 0xE000E000;
constexpr uint32_t kBlock = 0x400;

}  // namespace

uint32_t CrcUnitStep(uint32_t crc, uint32_t word) {
  crc ^= word;
  for (int i = 0; i < 32; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  return crc;
}

Peripherals::Peripherals(Memory& memory, bool flashTiming)
    : memory_(memory), flashTiming_(flashTiming) {}

void Peripherals::AdvanceCycles(uint64_t count) {
  cycles_ += count;
  nowPs_ += count * cyclePs_;
  UpdateClock();
  StepUsart();
}

void Peripherals::AdvanceTo(uint64_t ns) {
  const uint64_t ps = ns * 1000;
  if (ps <= nowPs_) return;
  cycles_ += (ps - nowPs_) / cyclePs_;
  nowPs_ = ps;
  UpdateClock();
  StepUsart();
}

uint64_t Peripherals::CyclesToNs(uint64_t cycles) const {
  if (cycles <= cycles_) return NowNs();
  return (nowPs_ + (cycles - cycles_) * cyclePs_ + 999) / 1000;
}

uint64_t Peripherals::NextEventNs() const {
  uint64_t next = std::numeric_limits<uint64_t>::max();
  const uint64_t now = NowNs();
  if (!hostBytes_.empty()) next = std::min(next, hostBytes_.front().AtNs);
  if (txShifting_) next = std::min(next, txDoneNs_);
  if (busyUntilNs_ > now) next = std::min(next, busyUntilNs_);
  if ((rccCr_ & (1u << 24)) && pllReadyNs_ > now) next = std::min(next, pllReadyNs_);
  if (systCsr_ & 1u) {
    const uint64_t divider = (systCsr_ & 4u) ? 1 : 8;
    const uint64_t period = uint64_t{systRvr_ & 0xFFFFFF} + 1;
    const uint64_t wrapCycle = systStartCycles_ + (SysTickWraps() + 1) * period * divider;
    next = std::min(next, CyclesToNs(wrapCycle));
  }
  return std::max(next, now);
}

bool Peripherals::Refuse(const std::string& why) {
  fault_ = why;
  return false;
}

bool Peripherals::ClockOn(uint32_t enableRegister, uint32_t bit, const char* name) {
  if (enableRegister & bit) return true;
  return Refuse(std::string(name) + " accessed with its clock off in RCC");
}

bool Peripherals::Read(uint32_t address, unsigned size, uint32_t& value) {
  fault_.clear();
  const uint32_t reg = address & ~3u;
  const unsigned shift = (address & 3u) * 8;
  uint32_t word = 0;
  bool ok = false;
  if (In(address, kFlashBase, memory_.FlashSize())) {
    return ReadFlashArray(address, size, value);
  } else if (In(address, memory_.DeviceProfile().SystemStart, 0x1000)) {
    uint8_t bytes[4] = {};
    if (!memory_.Read(address, size, bytes)) return Refuse("read of " + Hex(address));
    value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
            uint32_t{bytes[3]} << 24;
    return true;
  } else if (In(address, kRcc, kBlock)) {
    ok = ReadRcc(reg - kRcc, word);
  } else if (In(address, kFlashIf, kBlock)) {
    ok = ReadFlashIf(reg - kFlashIf, word);
  } else if (In(address, kCrc, kBlock)) {
    if (!ClockOn(ahbEnr_, 1u << 6, "CRC")) return false;
    ok = reg == kCrc || reg == kCrc + 4 || reg == kCrc + 8;
    word = reg == kCrc ? crc_ : reg == kCrc + 4 ? crcIdr_ : 0;
  } else if (In(address, kUsart1, kBlock)) {
    if (!ClockOn(apb2Enr_, 1u << 14, "USART1")) return false;
    ok = ReadUsart(reg - kUsart1, word);
  } else if (In(address, kGpioA, kBlock)) {
    if (!ClockOn(apb2Enr_, 1u << 2, "GPIOA")) return false;
    ok = reg - kGpioA < 7 * 4;
    if (ok) word = gpio_[(reg - kGpioA) / 4];
  } else if (In(address, kScs, 0x1000)) {
    ok = ReadScs(reg - kScs, word);
  }
  if (!ok) return fault_.empty() ? Refuse("read of " + Hex(address) + ": no model") : false;
  value = word >> shift;
  if (size < 4) value &= (1u << (size * 8)) - 1;
  return true;
}

bool Peripherals::Write(uint32_t address, unsigned size, uint32_t value) {
  fault_.clear();
  const uint32_t reg = address & ~3u;
  bool ok = false;
  if (In(address, kFlashBase, memory_.FlashSize())) {
    return ProgramHalfWord(address, size, value);
  } else if (In(address, kRcc, kBlock)) {
    ok = WriteRcc(reg - kRcc, value);
  } else if (In(address, kFlashIf, kBlock)) {
    ok = WriteFlashIf(reg - kFlashIf, value);
  } else if (In(address, kCrc, kBlock)) {
    if (!ClockOn(ahbEnr_, 1u << 6, "CRC")) return false;
    ok = reg == kCrc || reg == kCrc + 4 || reg == kCrc + 8;
    if (reg == kCrc) crc_ = CrcUnitStep(crc_, value);
    if (reg == kCrc + 4) crcIdr_ = value & 0xFF;
    if (reg == kCrc + 8 && (value & 1u)) crc_ = 0xFFFFFFFF;
  } else if (In(address, kUsart1, kBlock)) {
    if (!ClockOn(apb2Enr_, 1u << 14, "USART1")) return false;
    ok = WriteUsart(reg - kUsart1, value);
  } else if (In(address, kGpioA, kBlock)) {
    if (!ClockOn(apb2Enr_, 1u << 2, "GPIOA")) return false;
    const uint32_t index = (reg - kGpioA) / 4;
    ok = reg - kGpioA < 7 * 4 && index != 2;                                    // IDR is read only
    if (index == 4) gpio_[3] = (gpio_[3] | (value & 0xFFFF)) & ~(value >> 16);  // BSRR
    if (index == 5) gpio_[3] &= ~(value & 0xFFFF);                              // BRR
    if (ok && index != 4 && index != 5) gpio_[index] = value;
  } else if (In(address, kScs, 0x1000)) {
    ok = WriteScs(reg - kScs, value);
  }
  if (!ok && fault_.empty()) {
    return Refuse("write of " + Hex(value) + " to " + Hex(address) + ": no model");
  }
  return ok;
}

}  // namespace varnel::sim
