// The text of a link failure's cause.
#include "link/result.h"

#include <cstdio>
#include <string>

#include "link/protocol.h"

namespace varnel {

namespace {

// Two upper-case digits after the prefix: 5 gives "0x05". That is four characters and a
// terminator, so the buffer of eight is never filled.
std::string Hex2(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict for "(" + std::to_string(...).
std::string Counted(uint32_t got, uint32_t wanted) {
  std::string text = "(";
  text += std::to_string(got);
  text += " of ";
  text += std::to_string(wanted);
  text += " bytes)";
  return text;
}

// Each case reads just the fields its kind fills in. The switch has no default, so a compiler with
// -Wswitch can point out a FailureKind added without a text here.
std::string Detail(const LinkCause& c) {
  switch (c.Kind) {
    case FailureKind::None:
      return "";
    case FailureKind::PortClosed:
      return kPortNotOpen;
    case FailureKind::OpenFailed:
    case FailureKind::BadArgument:
    case FailureKind::Malformed:
      return c.Reason;
    case FailureKind::NotOffered:
      return "the bootloader does not offer " + c.Step;
    case FailureKind::LineFailed:  // the line's own reason when it has one
      // With an empty Reason, Sending set and Step "the data", this gives "the line failed
      // (closed?) while sending the data".
      return (c.Reason.empty() ? std::string("the line failed (closed?)") : c.Reason) +
             (c.Sending ? " while sending " : " while waiting for ") + c.Step;
    case FailureKind::SendShort:
      return "the line did not take " + c.Step + " " + Counted(c.Got, c.Wanted);
    case FailureKind::TimedOut:
      return "time-out waiting for " + c.Step + " " + Counted(c.Got, c.Wanted);
    case FailureKind::Nack:
      return "NACK (" + Hex2(c.Actual) + ") to " + c.Step;
    case FailureKind::UnexpectedByte:
      return Hex2(c.Actual) + " instead of the acknowledge " + Hex2(c.Expected) + " to " + c.Step;
    case FailureKind::NotBootloader:
      // Expected is not read here: either of two bytes would have been right, so both are named.
      return Hex2(c.Actual) + " instead of " + Hex2(kAckVariant79) + " or " + Hex2(kAckVariant75);
    case FailureKind::Mismatch: {
      char text[96];
      std::snprintf(text, sizeof text, "read-back differs at 0x%08X: 0x%02X written, 0x%02X read",
                    c.Address, c.Expected, c.Actual);
      return text;
    }
  }
  // Reached only when Kind holds a value outside the enumerators.
  return "";
}

}  // namespace

// Note is joined without a separator, so it must bring its own leading space.
std::string LinkCause::Text() const {
  std::string text = Detail(*this);
  if (!Command.empty()) text = Command + ": " + text;
  return text + Note;
}

LinkResult PortClosedResult() {
  LinkCause cause;
  cause.Kind = FailureKind::PortClosed;
  return {ResultPortClosed, cause};
}

// The refused command goes into Step, which Detail prints. Command stays empty, so Within can
// still name the operation under way.
LinkResult NotOfferedResult(const std::string& command) {
  LinkCause cause;
  cause.Kind = FailureKind::NotOffered;
  cause.Step = command;
  return {ResultCommandRefused, cause};
}

// The code must not be ResultOk: the result would count as a success and CauseText would hide the
// reason.
LinkResult BadArgumentResult(ProtocolResult code, const std::string& reason) {
  LinkCause cause;
  cause.Kind = FailureKind::BadArgument;
  cause.Reason = reason;
  return {code, cause};
}

// Formatting into a local buffer leaves the stream's own number flags alone. A success prints just
// "0x00"; a closed port prints "0x01" and the cause in brackets.
std::ostream& operator<<(std::ostream& out, const LinkResult& result) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(result.Code()));
  out << code;
  if (!result.Succeeded()) out << " (" << result.CauseText() << ")";
  return out;
}

}  // namespace varnel
