// Why a run, a check or a program failed, carried whole from where it is found to the exit: the
// message the user reads, the cause under it, and the class that names it in the run record and
// in the exit status.
#pragma once

#include <string>

#include "engine/exit_classes.h"

namespace varnel {

struct Failure {
  std::string Message;
  // What the device or the system did (a time-out, a NACK with its command and step, a closed
  // line, a read-back difference, why a file cannot be opened). One line; empty when there is
  // nothing to add. The message itself never changes with it.
  std::string Cause;
  ExitClass Class = ExitClass::Failure;

  // What a run that has not failed holds: class Ok, no message, no cause.
  static Failure None() { return {"", "", ExitClass::Ok}; }
};

// The class of a finished run, from RunLoader's result (0, 1, -1), the failure the run left and
// whether its record was lost (could not be written). 0 is Ok and -1 a routine file; otherwise
// the failure's own class, or Failure when it names none. A lost record fails any run in class
// RecordLost, except one a signal stopped: that process ends by the signal, so the class stays
// Interrupted and agrees with how it ended.
ExitClass ClassOfRun(int result, const Failure& failure, bool recordLost = false);

namespace engine {
using varnel::Failure;
}  // namespace engine

}  // namespace varnel
