// POSIX: a write to a pipe without a reader raises SIGPIPE; ignored, the write fails with EPIPE.
#include <csignal>

#include "cli/output_signals.h"

namespace varnel::cli {

void KeepRunningWhenOutputCloses() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace varnel::cli
