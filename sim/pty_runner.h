// varnel-devsim's main loop: the device on a pseudo-terminal, with pacing, trace and dumps.
#pragma once

#include "sim/options.h"

namespace varnel::sim {

// Runs until SIGTERM, SIGINT or an injected disconnect. Prints the slave path as the first line
// of standard output. Returns the process exit code (0, or 2 when it cannot start).
int RunOnPty(const ProgramOptions& options);

}  // namespace varnel::sim
