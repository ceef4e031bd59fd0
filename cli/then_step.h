// The step after a good flash (--then CMD): a command run through the system's shell (/bin/sh -c,
// cmd.exe /c on Windows) with the board's facts in its environment only, never in its text. It
// runs in a process group (a job object on Windows) of its own: at the time limit, and once the
// command itself has ended, whatever is left of the group is ended too. Its output (standard
// output and standard error together) is read as it comes; only its end is kept.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/program_options.h"
#include "engine/failure.h"
#include "engine/run_record.h"

namespace varnel::cli {

struct ThenOptions {
  std::string Command;  // empty: no step
  double TimeoutSeconds = 60;
};

// The most of the output's end that is kept, and the lines of it the record gets.
inline constexpr std::size_t kThenKeptBytes = std::size_t{16} * 1024;
inline constexpr std::size_t kThenLastLines = 10;
inline constexpr std::size_t kThenLineChars = 200;

// Runs the step; `environment` is added to the program's own (a name already there is replaced).
ThenRecord RunThenStep(const ThenOptions& options,
                       const std::vector<std::pair<std::string, std::string>>& environment);

// Whether the step passed: it ended by itself with status 0.
bool ThenPassed(const ThenRecord& step);
// What a failed step says: its message ("The test step failed with status 3.") and the last line
// it printed.
std::string ThenFailureText(const ThenRecord& step);
std::string ThenLastLine(const ThenRecord& step);
// The failure of a step that did not pass: class Test, its message, its last line (or why it
// could not start) as the cause.
Failure ThenFailure(const ThenRecord& step);

// The board's facts for the step: VARNEL_PORT, VARNEL_SLOT, VARNEL_UID, VARNEL_SERIAL,
// VARNEL_IMAGE_SHA256 (empty when the record has none).
std::vector<std::pair<std::string, std::string>> ThenEnvironment(const RunRecord& record,
                                                                 const std::string& port,
                                                                 const std::string& slot);

// The kept end of the output as the record's last lines: at most kThenLastLines, each cut to
// kThenLineChars, a line that was cut off at the start of the kept part left out.
std::vector<std::string> LastLinesOf(const std::string& tail, bool cutAtStart);

}  // namespace varnel::cli
