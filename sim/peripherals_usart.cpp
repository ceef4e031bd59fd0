// The USART1 model of peripherals.h (RM0008 27.6): the host's bytes arriving a frame at a time,
// the transmitter's shift and holding registers, and the garbage a mismatched setting makes.
#include <algorithm>

#include "sim/peripherals.h"

namespace varnel::sim {
namespace {

constexpr uint32_t kPe = 0x01, kFe = 0x02, kNe = 0x04, kOre = 0x08, kRxne = 0x20, kTc = 0x40,
                   kTxe = 0x80;
constexpr uint32_t kUe = 1u << 13, kM = 1u << 12, kPce = 1u << 10, kPs = 1u << 9, kTe = 1u << 3,
                   kRe = 1u << 2;

constexpr uint32_t kHostBitsPerByte = 11;  // start, 8 data bits, even parity, stop

}  // namespace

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

}  // namespace varnel::sim
