// The device's flash and option bytes as files: --load before the program serves, --dump and
// --dump-options when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/options.h"

namespace varnel::sim {

// Only a regular file no larger than the flash is loaded: a folder, a pipe or a device (which
// could block or never end) is refused with a message in `error`, and so is a file too large.
bool LoadFlash(const std::string& path, Memory& memory, std::string& error);

// Writes the flash to --dump and the option bytes to --dump-options (when given); a file that
// cannot be written is named on standard error.
void WriteDumps(const ProgramOptions& options, const Device& device);

// Writes `data` to `path` through a temporary file in the same folder and a rename.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace varnel::sim
