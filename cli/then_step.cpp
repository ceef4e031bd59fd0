// The step after the flash: its environment, its verdict and the lines the record keeps.
#include "cli/then_step.h"

#include <cstdlib>

namespace varnel::cli {

bool ThenPassed(const ThenRecord& step) {
  return step.Error.empty() && !step.TimedOut && step.ExitStatus && *step.ExitStatus == 0;
}

std::string ThenLastLine(const ThenRecord& step) {
  return step.LastLines.empty() ? "" : step.LastLines.back();
}

std::string ThenFailureText(const ThenRecord& step) {
  if (!step.Error.empty()) return "The test step could not be started.";
  if (step.TimedOut) return "The test step did not end within its time limit.";
  if (step.ExitStatus) {
    std::string text = "The test step failed with status ";
    return text.append(std::to_string(*step.ExitStatus)).append(".");
  }
  return "The test step was ended by a signal.";
}

Failure ThenFailure(const ThenRecord& step) {
  return {ThenFailureText(step), step.Error.empty() ? ThenLastLine(step) : step.Error,
          ExitClass::Test};
}

std::vector<std::pair<std::string, std::string>> ThenEnvironment(const RunRecord& record,
                                                                 const std::string& port,
                                                                 const std::string& slot) {
  std::string serial;
  if (record.Stamp && record.Stamp->Written) serial = std::to_string(record.Stamp->Value);
  return {{"VARNEL_PORT", port},
          {"VARNEL_SLOT", slot},
          {"VARNEL_UID", record.UniqueId.value_or("")},
          {"VARNEL_SERIAL", serial},
          {"VARNEL_IMAGE_SHA256", record.Image ? record.Image->Sha256 : ""}};
}

std::vector<std::string> LastLinesOf(const std::string& tail, bool cutAtStart) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  if (cutAtStart) {
    const std::size_t first = tail.find('\n');
    start = first == std::string::npos ? tail.size() : first + 1;
  }
  while (start < tail.size()) {
    std::size_t end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    std::string line = tail.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kThenLineChars) line.resize(kThenLineChars);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() > kThenLastLines) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kThenLastLines));
  }
  return lines;
}

}  // namespace varnel::cli
