// The F1 controller's peripherals as code running from RAM sees them: RCC, the flash interface,
// the CRC unit, USART1, GPIOA, SysTick, the system control block and the ID registers, written
// from the reference manual's register descriptions (RM0008; PM0075 for the flash interface,
// PM0056 for SysTick and the SCB). The emulated core (ram_core.h) calls Read and Write for every
// access outside RAM; the models keep their own time, in nanoseconds, which the core advances as
// it executes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/memory.h"

namespace varnel::sim {

struct LineByte {
  uint8_t Byte;
  uint64_t AtNs;  // the moment the byte has fully arrived at the other end
};

class Peripherals {
 public:
  Peripherals(Memory& memory, bool flashTiming);

  // Emulated time. The core moves it on as it runs and the models follow it.
  uint64_t NowNs() const { return nowPs_ / 1000; }
  // `count` processor cycles passed (the core executed), or time passed up to `ns` (the core
  // waited in a poll: its cycles are counted as if it had spun).
  void AdvanceCycles(uint64_t count);
  void AdvanceTo(uint64_t ns);
  // The processor clock the RCC settings give, in Hz.
  uint32_t CoreHz() const { return sysclkHz_; }
  // The next moment something a poll could see changes (a byte arrives, a transfer ends, the
  // flash is ready, SysTick wraps); UINT64_MAX when nothing is due.
  uint64_t NextEventNs() const;

  // One access by the core. `size` is 1, 2 or 4. False when no model covers the address (or the
  // access is one the part refuses); Fault() then says why, until the next access.
  bool Read(uint32_t address, unsigned size, uint32_t& value);
  bool Write(uint32_t address, unsigned size, uint32_t value);
  const std::string& Fault() const { return fault_; }
  // A write asked for a system reset (SCB AIRCR).
  bool ResetRequested() const { return resetRequested_; }

  // The host's side of the line: bytes it sent (arriving one frame each at its rate after
  // whatever is still arriving), and its rate in baud (0: whatever the USART uses).
  void HostSends(const uint8_t* data, size_t count);
  void SetHostRate(uint32_t baud) { hostRate_ = baud; }
  // The bytes USART1 has sent in full, up to now.
  std::vector<LineByte> TakeSent();
  bool HasSent() const { return !sent_.empty(); }
  // The rate USART1's BRR and the clock give, in baud; 0 while it is off.
  uint32_t UsartRate() const;
  // Counters for tests.
  uint32_t Overruns() const { return overruns_; }
  uint32_t GarbledBytes() const { return garbled_; }

 private:
  bool ReadRcc(uint32_t offset, uint32_t& value);
  bool WriteRcc(uint32_t offset, uint32_t value);
  bool ReadFlashIf(uint32_t offset, uint32_t& value);
  bool WriteFlashIf(uint32_t offset, uint32_t value);
  bool ReadFlashArray(uint32_t address, unsigned size, uint32_t& value);
  bool ProgramHalfWord(uint32_t address, unsigned size, uint32_t value);
  bool ReadUsart(uint32_t offset, uint32_t& value);
  bool WriteUsart(uint32_t offset, uint32_t value);
  bool ReadScs(uint32_t offset, uint32_t& value);
  bool WriteScs(uint32_t offset, uint32_t value);
  bool Refuse(const std::string& why);
  bool ClockOn(uint32_t enableRegister, uint32_t bit, const char* name);
  void UpdateClock();
  void StepUsart();
  uint64_t FrameNs(uint32_t baud) const;
  bool RatesMatch() const;
  uint64_t SysTickTicks() const;
  uint64_t SysTickWraps() const;
  uint64_t CyclesToNs(uint64_t cycles) const;
  int UnitAt(uint32_t flashOffset) const;

  Memory& memory_;
  bool flashTiming_;
  uint64_t nowPs_ = 0;
  uint64_t cyclePs_ = 125000;  // one cycle of the processor clock, in picoseconds
  std::string fault_;
  bool resetRequested_ = false;

  // RCC
  uint32_t rccCr_ = 0x83;  // HSION, HSIRDY, HSITRIM 16
  uint32_t rccCfgr_ = 0;
  uint32_t ahbEnr_ = 0x14;  // SRAM and FLITF clocks on
  uint32_t apb2Enr_ = 0;
  uint32_t apb1Enr_ = 0;
  uint64_t pllReadyNs_ = 0;
  uint32_t sysclkHz_ = 8000000;
  uint32_t pclk2Hz_ = 8000000;

  // FLASH
  uint32_t acr_ = 0x30;  // prefetch enabled and on, no wait state
  uint32_t flashCr_ = 0x80;
  uint32_t flashSr_ = 0;
  uint32_t flashAr_ = 0;
  int keyStep_ = 0;
  bool keyFault_ = false;  // a wrong key sequence locks the interface until reset
  uint64_t busyUntilNs_ = 0;

  // CRC
  uint32_t crc_ = 0xFFFFFFFF;
  uint32_t crcIdr_ = 0;

  // USART1
  uint32_t usartSr_ = 0xC0;  // TXE, TC
  uint32_t usartBrr_ = 0;
  uint32_t usartCr1_ = 0, usartCr2_ = 0, usartCr3_ = 0, usartGtpr_ = 0;
  uint8_t rxData_ = 0;
  bool srReadSinceError_ = false;
  std::deque<LineByte> hostBytes_;  // on the way in
  uint64_t hostLineFreeNs_ = 0;
  uint32_t hostRate_ = 0;
  bool txShifting_ = false, txHolding_ = false;
  uint8_t txShift_ = 0, txHold_ = 0;
  uint64_t txDoneNs_ = 0;
  std::vector<LineByte> sent_;
  uint32_t overruns_ = 0, garbled_ = 0;

  // GPIOA
  uint32_t gpio_[7] = {0x44444444, 0x44444444, 0, 0, 0, 0, 0};

  // SysTick and SCB
  uint32_t systCsr_ = 0, systRvr_ = 0;
  uint64_t systStartCycles_ = 0;  // the cycle count the counter was last loaded at
  uint64_t systLastWraps_ = 0;    // wraps seen by the last read of CSR
  uint64_t cycles_ = 0;           // processor cycles since the core started
  uint32_t vtor_ = 0;
};

// The STM32 CRC unit's function: CRC-32 (polynomial 0x04C11DB7, MSB first, no reflection, no
// final XOR) of `word` fed into the register holding `crc`.
uint32_t CrcUnitStep(uint32_t crc, uint32_t word);

}  // namespace varnel::sim
