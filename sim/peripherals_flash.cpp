// The flash interface model of peripherals.h (PM0075 3.1-3.7): unlocking, page and mass erase,
// half-word programming, the wait states of a read, and the option bytes as it shows them.
#include "sim/peripherals.h"
#include "sim/peripherals_shared.h"

namespace varnel::sim {
namespace {

using registers::Hex;
using registers::In;

constexpr uint32_t kBsy = 0x01, kPgErr = 0x04, kWrpErr = 0x10, kEop = 0x20;
constexpr uint32_t kPg = 0x01, kPer = 0x02, kMer = 0x04, kOptPg = 0x10, kOptEr = 0x20, kStrt = 0x40,
                   kLock = 0x80;
constexpr uint32_t kKey1 = 0x45670123, kKey2 = 0xCDEF89AB;

constexpr uint64_t kHalfWordNs = 52500;
constexpr uint64_t kEraseNs = 40000000;

}  // namespace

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

}  // namespace varnel::sim
