// How a run ended, in the classes scripts tell apart: each class has a stable exit status of
// varnel-loader and a stable name in the run record. Every message of engine/messages.h belongs
// to exactly one class; ExitClassOf finds the class of a finished run's LastErrorText.
#pragma once

#include <string>
#include <vector>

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
  NotAFailure = -1,  // a status text or a warning: never the outcome of a run
};

struct ExitClassEntry {
  const char* Name;     // the constant's name in engine/messages.h ("kEraseFailed")
  const char* Message;  // its text, a format where it takes values
  ExitClass Class;
};

// The one table: every text of engine/messages.h and the class of a run that ends with it.
const std::vector<ExitClassEntry>& ExitClassTable();

// The class of a run that failed with `message` (state.LastErrorText): the entry whose format
// the message matches ("%s" any text, "%X"/"%0NX" hexadecimal digits). A run that failed without
// a message, or with one outside the table, is ExitClass::Failure.
ExitClass ExitClassOf(const std::string& message);

// The record's name of a class: "ok", "failure", "routine-file", "usage", "port", "no-answer",
// "protected", "erase", "write-verify", "file".
const char* ExitClassName(ExitClass exitClass);

}  // namespace varnel
