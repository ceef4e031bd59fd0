// The one place a program of the command line prints a failure.
#include "cli/failure_report.h"

#include <cstdio>

#include "common/terminal_text.h"

namespace varnel::cli {

std::string FailureReport(const Failure& failure) {
  std::string text = failure.Message.empty() ? std::string("An unknown error occurred.\n")
                                             : "Error: " + EscapeControls(failure.Message) + "\n";
  if (!failure.Cause.empty()) text += "Cause: " + EscapeControls(failure.Cause) + "\n";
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
