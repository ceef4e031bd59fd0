// The record's names of the exit classes.
#include "engine/exit_classes.h"

namespace varnel {

const char* ExitClassName(ExitClass exitClass) {
  switch (exitClass) {
    case ExitClass::Ok:
      return "ok";
    case ExitClass::Failure:
      return "failure";
    case ExitClass::RoutineFile:
      return "routine-file";
    case ExitClass::Usage:
      return "usage";
    case ExitClass::PortNotOpened:
      return "port";
    case ExitClass::NoAnswer:
      return "no-answer";
    case ExitClass::Protected:
      return "protected";
    case ExitClass::EraseFailed:
      return "erase";
    case ExitClass::WriteFailed:
      return "write-verify";
    case ExitClass::FileProblem:
      return "file";
    case ExitClass::Interrupted:
      return "interrupted";
    case ExitClass::RecordLost:
      return "record";
    case ExitClass::Test:
      return "test";
  }
  return "none";
}

}  // namespace varnel
