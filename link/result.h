// What one operation of the link did, as a value: the ProtocolResult code and, when it failed,
// why (the command under way, the step, and what the device, the line or the system did).
//
// Every operation of Link returns a LinkResult, and the type may not be dropped ([[nodiscard]]):
// a caller either decides from it or says in code that it does not care. The cause is for a
// person to read (CauseText); code decides from Code() and Cause().Kind, never from the words.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace varnel {

enum ProtocolResult : uint8_t {
  ResultOk = 0x00,
  ResultPortClosed = 0x01,
  ResultPortAlreadyOpen = 0x02,
  ResultPortOpenFailed = 0x03,
  ResultSendFailed = 0x04,
  ResultNoAnswer = 0x05,
  ResultUnknownDevice = 0x12,
  ResultCommandRefused = 0x13,
  ResultStepRefused = 0x14,
  ResultBadSettings = 0x21,
  ResultNullArgument = 0x22,
};

// What went wrong, one kind per way an exchange can fail.
enum class FailureKind : uint8_t {
  None,
  PortClosed,      // the port is not open
  OpenFailed,      // the system would not open the port (Reason says why)
  BadArgument,     // a value the line or the bootloader cannot take (Reason says which)
  NotOffered,      // the bootloader does not offer the command (Step names it)
  LineFailed,      // the line failed while sending or waiting (Step; Reason when it knows why)
  SendShort,       // the line took fewer bytes than were sent (Step, Got of Wanted)
  TimedOut,        // fewer bytes came than awaited (Step, Got of Wanted)
  Nack,            // the device refused (Step, Actual = the NACK byte)
  UnexpectedByte,  // another byte where an acknowledge was awaited (Step, Actual, Expected)
  NotBootloader,   // the activation byte was answered with something else (Actual)
  Mismatch,        // a read-back differs (Address, Expected written, Actual read)
  Malformed,       // an answer that cannot be right (Reason)
};

struct LinkCause {
  FailureKind Kind = FailureKind::None;
  std::string Command;  // "WRITE MEMORY (0x31) at 0x08000000", "activation (0x7F)", or empty
  std::string Step;     // what was sent or awaited: "the acknowledge of the data"
  uint32_t Address = 0;
  uint8_t Expected = 0;
  uint8_t Actual = 0;
  uint32_t Got = 0;
  uint32_t Wanted = 0;
  bool Sending = false;  // LineFailed: while sending (else while waiting)
  std::string Reason;    // the system's reason, or what was wrong with a value
  std::string Note;      // added after the rest ("after waiting 5040 ms for the erase")

  // One line for a person: "ERASE (0x43): NACK (0x1F) to the command code".
  std::string Text() const;
};

class [[nodiscard]] LinkResult {
 public:
  LinkResult() = default;  // success
  LinkResult(ProtocolResult code, LinkCause cause) : code_(code), cause_(std::move(cause)) {}

  bool Succeeded() const { return code_ == ResultOk; }
  ProtocolResult Code() const { return code_; }
  const LinkCause& Cause() const { return cause_; }
  std::string CauseText() const { return Succeeded() ? std::string() : cause_.Text(); }

  // Names the command under way when the cause does not name one yet.
  LinkResult& Within(const std::string& command) {
    if (cause_.Command.empty()) cause_.Command = command;
    return *this;
  }
  LinkResult& AddNote(const std::string& note) {
    cause_.Note += note;
    return *this;
  }

 private:
  ProtocolResult code_ = ResultOk;
  LinkCause cause_;
};

inline bool operator==(const LinkResult& result, ProtocolResult code) {
  return result.Code() == code;
}
inline bool operator!=(const LinkResult& result, ProtocolResult code) {
  return result.Code() != code;
}

// The failures every operation starts with.
LinkResult PortClosedResult();
LinkResult NotOfferedResult(const std::string& command);
LinkResult BadArgumentResult(ProtocolResult code, const std::string& reason);

// For test output: the code in hexadecimal and the cause.
std::ostream& operator<<(std::ostream& out, const LinkResult& result);

}  // namespace varnel
