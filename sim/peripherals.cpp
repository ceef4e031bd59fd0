// The register models of peripherals.h. Reset values, bits and behaviour follow RM0008 (RCC
// 7.3, CRC 4.4, USART 27.6, GPIO 9.2, device electronic signature 30), PM0075 (the flash
// interface, 3.1-3.7) and PM0056 (SysTick 4.5, SCB 4.4).
#include "sim/peripherals.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace varnel::sim {
namespace {

constexpr uint32_t kRcc = 0x40021000;
constexpr uint32_t kFlashIf = 0x40022000;
constexpr uint32_t kCrc = 0x40023000;
constexpr uint32_t kUsart1 = 0x40013800;
constexpr uint32_t kGpioA = 0x40010800;
constexpr uint32_t kScs = 0xE000E000;
constexpr uint32_t kBlock = 0x400;

constexpr uint32_t kBsy = 0x01, kPgErr = 0x04, kWrpErr = 0x10, kEop = 0x20;
constexpr uint32_t kPg = 0x01, kPer = 0x02, kMer = 0x04, kOptPg = 0x10, kOptEr = 0x20, kStrt = 0x40,
                   kLock = 0x80;
constexpr uint32_t kKey1 = 0x45670123, kKey2 = 0xCDEF89AB;

constexpr uint32_t kPe = 0x01, kFe = 0x02, kNe = 0x04, kOre = 0x08, kRxne = 0x20, kTc = 0x40,
                   kTxe = 0x80;
constexpr uint32_t kUe = 1u << 13, kM = 1u << 12, kPce = 1u << 10, kPs = 1u << 9, kTe = 1u << 3,
                   kRe = 1u << 2;

constexpr uint64_t kPllLockNs = 200000;  // the datasheet's PLL lock time, at most
constexpr uint32_t kHsiHz = 8000000;
constexpr uint32_t kMaxSysclkHz = 72000000;
constexpr uint32_t kMaxApb1Hz = 36000000;
constexpr uint64_t kHalfWordNs = 52500;
constexpr uint64_t kEraseNs = 40000000;
constexpr uint32_t kHostBitsPerByte = 11;  // start, 8 data bits, even parity, stop

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

bool In(uint32_t address, uint32_t base, uint32_t size) {
  return address >= base && address - base < size;
}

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

// The flash interface: KEYR unlocks CR (a wrong sequence locks it until reset), SR's error and
// EOP bits are cleared by writing 1, STRT starts the erase PER or MER selects.
bool Peripherals::ReadFlashIf(uint32_t offset, uint32_t& value) {
  const bool busy = NowNs() < busyUntilNs_;
  const std::vector<uint8_t>& ob = memory_.Options();
  switch (offset) {
    case 0x00:
      value = acr_;
      return true;
    case 0x04:
    case 0x08:
      value = 0;
      return true;
    case 0x0C:
      value = (flashSr_ & ~kBsy) | (busy ? kBsy : 0);
      return true;
    case 0x10:
      value = flashCr_ | (busy && (flashCr_ & (kPer | kMer)) ? kStrt : 0);
      return true;
    case 0x14:
      value = flashAr_;
      return true;
    case 0x1C:
      value = (memory_.ReadoutProtected() ? 2u : 0u) | uint32_t{ob[2]} << 2 |
              uint32_t{ob[4]} << 10 | uint32_t{ob[6]} << 18;
      return true;
    case 0x20:
      value =
          uint32_t{ob[8]} | uint32_t{ob[10]} << 8 | uint32_t{ob[12]} << 16 | uint32_t{ob[14]} << 24;
      return true;
    default:
      return false;
  }
}

int Peripherals::UnitAt(uint32_t flashOffset) const {
  for (size_t unit = memory_.UnitCount(); unit-- > 0;) {
    if (memory_.UnitStart(unit) <= flashOffset) return static_cast<int>(unit);
  }
  return -1;
}

bool Peripherals::WriteFlashIf(uint32_t offset, uint32_t value) {
  const uint64_t now = NowNs();
  switch (offset) {
    case 0x00:
      acr_ = (value & 0x1Fu) | ((value & 0x10u) ? 0x20u : 0u);
      return true;
    case 0x04:
      if (keyFault_ || !(flashCr_ & kLock)) {
        keyFault_ = true;
        flashCr_ |= kLock;
      } else if (keyStep_ == 0 && value == kKey1) {
        keyStep_ = 1;
      } else if (keyStep_ == 1 && value == kKey2) {
        keyStep_ = 0;
        flashCr_ &= ~kLock;
      } else {
        keyFault_ = true;
      }
      return true;
    case 0x08:
      return true;
    case 0x0C:
      flashSr_ &= ~(value & (kPgErr | kWrpErr | kEop));
      return true;
    case 0x14:
      if (now >= busyUntilNs_) flashAr_ = value;
      return true;
    case 0x10:
      break;
    default:
      return false;
  }
  if (flashCr_ & kLock) return true;  // CR is written only once unlocked
  if (value & (kOptPg | kOptEr)) return Refuse("option-byte programming from RAM is not modelled");
  if (now < busyUntilNs_) AdvanceTo(busyUntilNs_);  // the write waits for the interface
  flashCr_ = value & (kPg | kPer | kMer | kLock | 0x1600u);
  if (!(value & kStrt) || !(value & (kPer | kMer))) return true;
  bool refused = false;
  if (value & kMer) {
    for (size_t unit = 0; unit < memory_.UnitCount(); ++unit) {
      if (!memory_.EraseUnit(unit)) refused = true;
    }
  } else {
    const int unit = UnitAt(flashAr_ - kFlashBase);
    refused = unit < 0 || !In(flashAr_, kFlashBase, memory_.FlashSize()) ||
              !memory_.EraseUnit(static_cast<size_t>(unit));
  }
  flashSr_ |= refused ? kWrpErr : kEop;
  if (flashTiming_) busyUntilNs_ = NowNs() + kEraseNs;
  return true;
}

bool Peripherals::ReadFlashArray(uint32_t address, unsigned size, uint32_t& value) {
  const uint32_t latency = acr_ & 7u;
  if ((sysclkHz_ > 24000000 && latency < 1) || (sysclkHz_ > 48000000 && latency < 2)) {
    return Refuse("flash read at " + Hex(address) + " with " + std::to_string(latency) +
                  " wait states at " + std::to_string(sysclkHz_ / 1000000) + " MHz");
  }
  if (NowNs() < busyUntilNs_) AdvanceTo(busyUntilNs_);  // a read waits while BSY is set
  uint8_t bytes[4] = {};
  if (!memory_.Read(address, size, bytes)) return Refuse("read of " + Hex(address));
  value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
          uint32_t{bytes[3]} << 24;
  return true;
}

// Half-word programming with PG set: a cell that is not erased keeps its value and sets PGERR
// (0x0000 is always programmed); a write-protected page sets WRPRTERR.
bool Peripherals::ProgramHalfWord(uint32_t address, unsigned size, uint32_t value) {
  if (flashCr_ & kLock) return Refuse("flash written at " + Hex(address) + " while locked");
  if (!(flashCr_ & kPg)) return Refuse("flash written at " + Hex(address) + " without PG");
  if (size != 2 || (address & 1u)) {
    return Refuse("flash programmed at " + Hex(address) + " with a " + std::to_string(size) +
                  "-byte access (half-words only)");
  }
  if (NowNs() < busyUntilNs_) AdvanceTo(busyUntilNs_);
  const uint32_t offset = address - kFlashBase;
  const std::vector<uint8_t>& flash = memory_.Flash();
  const uint16_t old = static_cast<uint16_t>(flash[offset] | flash[offset + 1] << 8);
  const uint16_t half = static_cast<uint16_t>(value);
  const int unit = UnitAt(offset);
  if (memory_.UnitProtected(static_cast<size_t>(unit))) {
    flashSr_ |= kWrpErr;
  } else if (old != 0xFFFF && half != 0) {
    flashSr_ |= kPgErr;
  } else {
    const uint8_t bytes[2] = {static_cast<uint8_t>(half), static_cast<uint8_t>(half >> 8)};
    memory_.ProgramFlash(address, bytes, 2);
    flashSr_ |= kEop;
  }
  if (flashTiming_) busyUntilNs_ = NowNs() + kHalfWordNs;
  return true;
}

uint64_t Peripherals::FrameNs(uint32_t baud) const {
  if (baud == 0) return 0;
  return (uint64_t{kHostBitsPerByte} * 1000000000ull + baud / 2) / baud;
}

uint32_t Peripherals::UsartRate() const {
  if (!(usartCr1_ & kUe) || usartBrr_ < 16) return 0;
  return (pclk2Hz_ + usartBrr_ / 2) / usartBrr_;
}

// The host talks 8 data bits, even parity, one stop bit: a USART set otherwise, or at a rate
// more than 3 % away from the host's, sees and sends garbage.
bool Peripherals::RatesMatch() const {
  if ((usartCr1_ & (kM | kPce | kPs)) != (kM | kPce) || (usartCr2_ & 0x3000u) != 0) return false;
  const uint32_t usart = UsartRate();
  if (hostRate_ == 0) return usart != 0;
  const uint64_t diff = usart > hostRate_ ? usart - hostRate_ : hostRate_ - usart;
  return diff * 100 <= uint64_t{hostRate_} * 3;
}

void Peripherals::HostSends(const uint8_t* data, size_t count) {
  uint32_t rate = hostRate_ != 0 ? hostRate_ : UsartRate();
  if (rate == 0) rate = 115200;
  for (size_t i = 0; i < count; ++i) {
    hostLineFreeNs_ = std::max(hostLineFreeNs_, NowNs()) + FrameNs(rate);
    hostBytes_.push_back({data[i], hostLineFreeNs_});
  }
}

std::vector<LineByte> Peripherals::TakeSent() {
  StepUsart();
  std::vector<LineByte> out;
  out.swap(sent_);
  return out;
}

void Peripherals::StepUsart() {
  const uint64_t now = NowNs();
  while (!hostBytes_.empty() && hostBytes_.front().AtNs <= now) {
    const uint8_t byte = hostBytes_.front().Byte;
    hostBytes_.pop_front();
    if ((usartCr1_ & (kUe | kRe)) != (kUe | kRe)) continue;  // the receiver is off
    if (usartSr_ & kRxne) {
      usartSr_ |= kOre;  // the byte in DR was not read in time: the new one is lost
      ++overruns_;
      continue;
    }
    const bool good = RatesMatch();
    if (!good) ++garbled_;
    rxData_ = good ? byte : static_cast<uint8_t>(byte ^ 0x5B);
    usartSr_ |= kRxne | (good ? 0 : kFe);
  }
  while (txShifting_ && txDoneNs_ <= now) {
    const bool good = RatesMatch();
    if (!good) ++garbled_;
    sent_.push_back({good ? txShift_ : static_cast<uint8_t>(txShift_ ^ 0x5B), txDoneNs_});
    if (txHolding_) {
      txShift_ = txHold_;
      txHolding_ = false;
      txDoneNs_ += FrameNs(UsartRate());
    } else {
      txShifting_ = false;
    }
  }
}

bool Peripherals::ReadUsart(uint32_t offset, uint32_t& value) {
  StepUsart();
  switch (offset) {
    case 0x00:
      value = (usartSr_ & (kPe | kFe | kNe | kOre | kRxne)) | (txHolding_ ? 0 : kTxe) |
              (txShifting_ || txHolding_ ? 0 : kTc);
      srReadSinceError_ = true;
      return true;
    case 0x04:
      value = rxData_;
      usartSr_ &= ~kRxne;
      if (srReadSinceError_) usartSr_ &= ~(kPe | kFe | kNe | kOre);  // SR, then DR
      srReadSinceError_ = false;
      return true;
    case 0x08:
      value = usartBrr_;
      return true;
    case 0x0C:
      value = usartCr1_;
      return true;
    case 0x10:
      value = usartCr2_;
      return true;
    case 0x14:
      value = usartCr3_;
      return true;
    case 0x18:
      value = usartGtpr_;
      return true;
    default:
      return false;
  }
}

bool Peripherals::WriteUsart(uint32_t offset, uint32_t value) {
  StepUsart();
  switch (offset) {
    case 0x00:
      usartSr_ &= value | ~kRxne;
      return true;  // RXNE cleared by writing 0
    case 0x04: {
      if ((usartCr1_ & (kUe | kTe)) != (kUe | kTe)) return true;  // the transmitter is off
      const uint8_t byte = static_cast<uint8_t>(value);
      if (!txShifting_) {
        txShift_ = byte;
        txShifting_ = true;
        txDoneNs_ = NowNs() + FrameNs(UsartRate());
      } else {
        txHold_ = byte;  // written while TXE was clear: the byte before is overwritten
        txHolding_ = true;
      }
      return true;
    }
    case 0x08:
      usartBrr_ = value & 0xFFFF;
      return true;
    case 0x0C:
      if (value & 0x01F0u) return Refuse("USART1: interrupts are not modelled");
      usartCr1_ = value & 0x3FFF;
      return true;
    case 0x10:
      usartCr2_ = value & 0x7F7F;
      return true;
    case 0x14:
      if (value & 0x00C0u) return Refuse("USART1: DMA is not modelled");
      usartCr3_ = value & 0x07FF;
      return true;
    case 0x18:
      usartGtpr_ = value & 0xFFFF;
      return true;
    default:
      return false;
  }
}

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
