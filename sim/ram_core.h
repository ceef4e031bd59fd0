// The controller's processor running code from RAM, as GO starts it: an emulated Cortex-M3
// (Thumb-2) whose every access outside RAM goes to the peripheral models of peripherals.h. The
// core runs whatever GO started; an access no model covers stops it and names the address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/memory.h"
#include "sim/peripherals.h"

namespace varnel::sim {

class RamCore {
 public:
  enum class State {
    Running,
    Reset,    // the program asked for a system reset (SCB AIRCR)
    Stopped,  // an access no model covers, or an exception: FaultText says which
  };

  virtual ~RamCore() = default;
  // Runs the core for `ns` of emulated time, or until it resets or stops. While the program
  // only polls its peripherals, time goes on to the next moment one of them changes.
  // With `untilOutput`, it also stops once the USART has sent a byte in full.
  virtual void Run(uint64_t ns, bool untilOutput = false) = 0;
  virtual State CurrentState() const = 0;
  virtual const std::string& FaultText() const = 0;
  virtual Peripherals& Io() = 0;
  // RAM as the program left it, written back into `memory` (the bootloader's view of it).
  virtual void SaveRam(Memory& memory) const = 0;
};

// Whether this build has an emulated core; without one GO only leaves the bootloader.
bool RamCoreAvailable();

// Starts the core as GO to `address` does: the stack pointer from the word there, the entry
// from the word after it. Null with `error` set when the core cannot start at all.
std::unique_ptr<RamCore> StartRamCore(Memory& memory, bool flashTiming, uint32_t address,
                                      std::string& error);

}  // namespace varnel::sim
