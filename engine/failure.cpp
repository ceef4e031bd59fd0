// The one mapping of a finished run to its class.
#include "engine/failure.h"

namespace varnel {

ExitClass ClassOfRun(int result, const Failure& failure, bool recordLost) {
  ExitClass found = ExitClass::Ok;
  if (result == -1) {
    found = ExitClass::RoutineFile;
  } else if (result != 0) {
    found = failure.Class == ExitClass::Ok ? ExitClass::Failure : failure.Class;
  }
  if (recordLost && found != ExitClass::Interrupted) return ExitClass::RecordLost;
  return found;
}

}  // namespace varnel
