// Windows: a write to a closed pipe fails with an error; no signal ends the process.
#include "cli/output_signals.h"

namespace varnel::cli {

void KeepRunningWhenOutputCloses() {}

}  // namespace varnel::cli
