// Output that goes nowhere must not stop a flash: a closed pipe on stdout or stderr
// ("varnel-loader ... 2>&1 | head -2") turns into failed writes, which the program ignores,
// instead of a signal that ends the process with the chip half written.
#pragma once

namespace varnel::cli {

void KeepRunningWhenOutputCloses();

}  // namespace varnel::cli
