// The class of every engine message, and the matching of a run's message against the table.
#include "engine/exit_classes.h"

#include <cctype>
#include <string_view>

#include "engine/messages.h"

namespace varnel {
namespace {

using engine::msg::kActivationFailed;
using engine::msg::kBadParameter;
using engine::msg::kCannotOpenFile;
using engine::msg::kCannotOpenPort;
using engine::msg::kCannotWriteFile;
using engine::msg::kCounterNotNumber;
using engine::msg::kCounterUnusable;
using engine::msg::kDataNotMatching;
using engine::msg::kDeviceNotMap;
using engine::msg::kEraseFailed;
using engine::msg::kErasing;
using engine::msg::kFileDoesNotExist;
using engine::msg::kFlashReadProtected;
using engine::msg::kGoRefused;
using engine::msg::kLoading;
using engine::msg::kMayBeCutShort;
using engine::msg::kNoDataForDevice;
using engine::msg::kNoDeviceMap;
using engine::msg::kNoResponse;
using engine::msg::kNotBackAfterRestart;
using engine::msg::kOptionBytesNotRead;
using engine::msg::kOptionBytesNotWritten;
using engine::msg::kPageMayBeProtected;
using engine::msg::kPagesWriteProtected;
using engine::msg::kReadProtectionNotRemoved;
using engine::msg::kReadProtectionNotSet;
using engine::msg::kReportNotWritable;
using engine::msg::kRoutineMismatchDownload;
using engine::msg::kRoutineMismatchErase;
using engine::msg::kStamping;
using engine::msg::kStampNotWritten;
using engine::msg::kUnableToLoadRoutine;
using engine::msg::kUnableToLoadRoutineEnd;
using engine::msg::kUnrecognizedDevice;
using engine::msg::kUnsupportedTarget;
using engine::msg::kUnusableBlockSize;
using engine::msg::kUploadFailed;
using engine::msg::kUploading;
using engine::msg::kVerifying;
using engine::msg::kWriteProtectionNotRemoved;
using engine::msg::kWriteProtectionNotSet;

// A write refused at its first acknowledge is what read protection does, but a NACK or a silent
// line does the same; the download's message stands for a failed write, whatever the cause line
// adds. A failed read-back ("Some pages may be write protected.") is a failed verification.
const std::vector<ExitClassEntry> kTable = {
    {"kBadParameter", kBadParameter, ExitClass::Usage},
    {"kCannotOpenPort", kCannotOpenPort, ExitClass::PortNotOpened},
    {"kUnsupportedTarget", kUnsupportedTarget, ExitClass::Usage},
    {"kUnrecognizedDevice", kUnrecognizedDevice, ExitClass::NoAnswer},
    {"kNoResponse", kNoResponse, ExitClass::NoAnswer},
    {"kActivationFailed", kActivationFailed, ExitClass::NoAnswer},
    {"kRoutineMismatchErase", kRoutineMismatchErase, ExitClass::Protected},
    {"kRoutineMismatchDownload", kRoutineMismatchDownload, ExitClass::Protected},
    {"kDataNotMatching", kDataNotMatching, ExitClass::Protected},
    {"kPageMayBeProtected", kPageMayBeProtected, ExitClass::Protected},
    {"kEraseFailed", kEraseFailed, ExitClass::EraseFailed},
    {"kUploadFailed", kUploadFailed, ExitClass::Failure},
    {"kCannotWriteFile", kCannotWriteFile, ExitClass::FileProblem},
    {"kFileDoesNotExist", kFileDoesNotExist, ExitClass::FileProblem},
    {"kCannotOpenFile", kCannotOpenFile, ExitClass::FileProblem},
    {"kFlashReadProtected", kFlashReadProtected, ExitClass::WriteFailed},
    {"kPagesWriteProtected", kPagesWriteProtected, ExitClass::WriteFailed},
    {"kUnableToLoadRoutine", kUnableToLoadRoutine, ExitClass::RoutineFile},
    {"kUnableToLoadRoutineEnd", kUnableToLoadRoutineEnd, ExitClass::RoutineFile},
    {"kUnusableBlockSize", kUnusableBlockSize, ExitClass::FileProblem},
    {"kNoDataForDevice", kNoDataForDevice, ExitClass::FileProblem},
    {"kMayBeCutShort", kMayBeCutShort, ExitClass::NotAFailure},
    {"kNoDeviceMap", kNoDeviceMap, ExitClass::Usage},
    {"kOptionBytesNotRead", kOptionBytesNotRead, ExitClass::Protected},
    {"kOptionBytesNotWritten", kOptionBytesNotWritten, ExitClass::Protected},
    {"kReadProtectionNotSet", kReadProtectionNotSet, ExitClass::Protected},
    {"kReadProtectionNotRemoved", kReadProtectionNotRemoved, ExitClass::Protected},
    {"kWriteProtectionNotSet", kWriteProtectionNotSet, ExitClass::Protected},
    {"kWriteProtectionNotRemoved", kWriteProtectionNotRemoved, ExitClass::Protected},
    {"kNotBackAfterRestart", kNotBackAfterRestart, ExitClass::NoAnswer},
    {"kGoRefused", kGoRefused, ExitClass::Failure},
    {"kDeviceNotMap", kDeviceNotMap, ExitClass::Usage},
    {"kStampNotWritten", kStampNotWritten, ExitClass::WriteFailed},
    {"kCounterNotNumber", kCounterNotNumber, ExitClass::Usage},
    {"kCounterUnusable", kCounterUnusable, ExitClass::FileProblem},
    {"kReportNotWritable", kReportNotWritable, ExitClass::Usage},
    {"kErasing", kErasing, ExitClass::NotAFailure},
    {"kUploading", kUploading, ExitClass::NotAFailure},
    {"kLoading", kLoading, ExitClass::NotAFailure},
    {"kVerifying", kVerifying, ExitClass::NotAFailure},
    {"kStamping", kStamping, ExitClass::NotAFailure},
};

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Whether `text` is what `format` prints: "%s" stands for any text (also an empty one), "%X"
// and "%0NX" for one or more hexadecimal digits, "%%" for a percent sign.
bool Matches(std::string_view format, std::string_view text) {
  while (!format.empty()) {
    if (format[0] != '%' || format.size() < 2) {
      if (text.empty() || text[0] != format[0]) return false;
      format.remove_prefix(1);
      text.remove_prefix(1);
      continue;
    }
    if (format[1] == '%') {
      if (text.empty() || text[0] != '%') return false;
      format.remove_prefix(2);
      text.remove_prefix(1);
      continue;
    }
    if (format[1] == 's') {
      const std::string_view rest = format.substr(2);
      for (std::size_t skip = 0; skip <= text.size(); ++skip) {
        if (Matches(rest, text.substr(skip))) return true;
      }
      return false;
    }
    // "%X", "%03X", "%08X": the width digits, then X.
    std::size_t end = 1;
    while (end < format.size() && std::isdigit(static_cast<unsigned char>(format[end])) != 0) {
      ++end;
    }
    if (end >= format.size() || format[end] != 'X') return false;  // no other conversion is used
    std::size_t digits = 0;
    while (digits < text.size() && IsHexDigit(text[digits])) ++digits;
    if (digits == 0) return false;
    format.remove_prefix(end + 1);
    // Hexadecimal digits may be followed by a literal one in the format; try every split.
    for (std::size_t take = digits; take >= 1; --take) {
      if (Matches(format, text.substr(take))) return true;
    }
    return false;
  }
  return text.empty();
}

}  // namespace

const std::vector<ExitClassEntry>& ExitClassTable() {
  return kTable;
}

ExitClass ExitClassOf(const std::string& message) {
  if (message.empty()) return ExitClass::Failure;
  // The routine texts are the start and the end of one message around the file's name.
  const std::string_view text = message;
  if (text.rfind(kUnableToLoadRoutine, 0) == 0) return ExitClass::RoutineFile;
  for (const ExitClassEntry& entry : kTable) {
    if (entry.Class == ExitClass::NotAFailure) continue;
    if (Matches(entry.Message, text)) return entry.Class;
  }
  return ExitClass::Failure;
}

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
    case ExitClass::NotAFailure:
      break;
  }
  return "none";
}

}  // namespace varnel
