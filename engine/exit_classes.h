// How a run ended, in the classes scripts tell apart: each class has a stable exit status of
// varnel-loader and a stable name in the run record. A failure carries its class from the place
// where it is found to the exit (engine/failure.h).
#pragma once

namespace varnel {

// The values are the exit statuses; they never change meaning.
enum class ExitClass {
  Ok = 0,
  Failure = 1,        // a failure of no more specific class
  RoutineFile = 2,    // a routine file could not be loaded
  Usage = 3,          // a bad parameter, an unknown target, a missing map or step
  PortNotOpened = 4,  // the serial port cannot be opened
  NoAnswer = 5,       // no answer, or not a bootloader that can be used
  Protected = 6,      // read or write protection stands in the way or cannot be changed
  EraseFailed = 7,
  WriteFailed = 8,   // a write or a read-back verification failed
  FileProblem = 9,   // a file to read or write is missing, unreadable or holds nothing usable
  Interrupted = 10,  // a signal (SIGINT, SIGTERM, SIGHUP) stopped the run between exchanges
  RecordLost = 11,   // the run record or the serial numbers' ledger could not be written
  Test = 12,         // the step after the flash (--then) failed or ran out of time
};

// The record's name of a class: "ok", "failure", "routine-file", "usage", "port", "no-answer",
// "protected", "erase", "write-verify", "file", "interrupted", "record", "test".
const char* ExitClassName(ExitClass exitClass);

}  // namespace varnel
