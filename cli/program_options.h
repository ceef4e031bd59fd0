// The program options of varnel-loader: the words before the first command word (a run's) or
// before "-c" (the station's), one row each, read by one loop for both.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::cli {

struct ProgramOptions {
  bool Station = false;  // "--station": the words after the options are the station's
  std::vector<std::string> Slots;
  long Boards = 0;  // 0: no end but Ctrl+C
  std::string Report;
  bool ReportGiven = false;
  bool Json = false;
  std::vector<std::pair<std::string, std::string>> Tags;  // --tag KEY=VALUE
  std::string ExpectedSha256;                             // --expect-sha256 HEX, lowercase
  std::string Name;             // --station-name: the station's name in the ledger
  std::string ThenCommand;      // --then CMD: the step after a good flash
  double ThenTimeout = 60;      // --then-timeout S
  std::string ThenTimeoutText;  // as given, for a job file
  std::string Present;          // --present LINE: the fixture's presence line (cts, dsr, dcd, ri)
  std::string SaveJob;          // --save-job FILE: the station's job written, nothing run
  // --settle SECONDS: how long a board may be off its slot (a port that blinks) and still be the
  // one flashed.
  std::chrono::milliseconds Settle{3000};
  std::string SettleText;     // as given, for a job file
  bool EndWithInput = false;  // --end-with-input: the station ends when its standard input closes
  std::size_t FirstCommand = 1;  // the index of the first word that is no program option
};

// What a program option's value is, for the completion.
enum class ProgramValue { None, File, Port, Own };

struct ProgramOptionRow {
  std::string_view Word;
  std::string_view Value;  // the value's name in the help; empty for a word that stands alone
  ProgramValue Kind = ProgramValue::None;
  bool ForRuns = true;     // a run's program option
  bool ForStation = true;  // the station's
  // Takes the value (or the word alone) into the options; false when the value is not valid.
  bool (*Set)(ProgramOptions& options, const std::string& value) = nullptr;
};

const std::vector<ProgramOptionRow>& ProgramOptionTable();

// A time limit's word: seconds, above 0 and at most a day; false when `text` is not one.
bool ReadThenTimeout(const std::string& text, double& seconds);

// Reads the program options from arguments[first] on: each word of the table, with its value
// when it has one, up to the first word that is not one (or one that stands last without its
// value). False with `bad` the value that is not valid.
bool ReadProgramOptions(const std::vector<std::string>& arguments, std::size_t first,
                        ProgramOptions& options, std::string& bad);

}  // namespace varnel::cli
