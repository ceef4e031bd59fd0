// Builds without an emulator (the Windows build): GO to RAM leaves the bootloader and nothing
// runs, as it did before the core was modelled.
#include "sim/ram_core.h"

namespace varnel::sim {

bool RamCoreAvailable() {
  return false;
}

std::unique_ptr<RamCore> StartRamCore(Memory&, bool, uint32_t, std::string& error) {
  error = "this build has no emulated core";
  return nullptr;
}

}  // namespace varnel::sim
