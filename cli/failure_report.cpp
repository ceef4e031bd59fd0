// The one place a program of the command line prints a failure.
#include "cli/failure_report.h"

#include <cstdio>

#include "common/terminal_text.h"

namespace varnel::cli {

std::string FailureReport(const Failure& failure) {
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict on a chain of operator+.
  std::string text;
  if (failure.Message.empty()) {
    text = "An unknown error occurred.\n";
  } else {
    text = "Error: ";
    text += EscapeControls(failure.Message);
    text += '\n';
  }
  if (!failure.Cause.empty()) {
    text += "Cause: ";
    text += EscapeControls(failure.Cause);
    text += '\n';
  }
  return text;
}

void PrintFailure(const Failure& failure) {
  std::fputs(FailureReport(failure).c_str(), stderr);
}

int ExitWith(const Failure& failure) {
  PrintFailure(failure);
  return static_cast<int>(failure.Class);
}

}  // namespace varnel::cli
