// The table of the program options and the loop that reads them.
#include "cli/program_options.h"

#include <cctype>
#include <cstdlib>

namespace varnel::cli {
namespace {

bool SetJson(ProgramOptions& o, const std::string&) {
  o.Json = true;
  return true;
}

bool SetSlot(ProgramOptions& o, const std::string& value) {
  o.Slots.push_back(value);
  return true;
}

bool SetBoards(ProgramOptions& o, const std::string& value) {
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  o.Boards = std::stol(value);
  return o.Boards > 0;
}

// Seconds as "3" or "0.5", up to an hour.
bool SetSettle(ProgramOptions& o, const std::string& text) {
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string part = point == std::string::npos ? "" : text.substr(point + 1);
  auto digits = [](const std::string& t) {
    return t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (whole.empty() || whole.size() > 4 || !digits(whole) || part.size() > 3 || !digits(part) ||
      (point != std::string::npos && part.empty())) {
    return false;
  }
  const long ms =
      std::stol(whole) * 1000 + (part.empty() ? 0 : std::stol((part + "00").substr(0, 3)));
  if (ms > 3600L * 1000) return false;
  o.Settle = std::chrono::milliseconds(ms);
  o.SettleText = text;
  return true;
}

bool SetEndWithInput(ProgramOptions& o, const std::string&) {
  o.EndWithInput = true;
  return true;
}

// A run names an empty report to have it refused as a file; the station refuses it at once.
bool SetReport(ProgramOptions& o, const std::string& value) {
  o.Report = value;
  o.ReportGiven = true;
  return !(o.Station && value.empty());
}

bool SetName(ProgramOptions& o, const std::string& value) {
  o.Name = value;
  return !value.empty();
}

bool SetTag(ProgramOptions& o, const std::string& value) {
  const std::size_t equals = value.find('=');
  o.Tags.emplace_back(value.substr(0, equals), value.substr(equals + 1));
  return equals != 0 && equals != std::string::npos;
}

// A SHA-256 as 64 hexadecimal digits, kept in lower case.
bool SetExpectedSha256(ProgramOptions& o, const std::string& value) {
  if (value.size() != 64) return false;
  std::string digest;
  for (char c : value) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  o.ExpectedSha256 = digest;
  return true;
}

bool SetThen(ProgramOptions& o, const std::string& value) {
  o.ThenCommand = value;
  return !value.empty();
}

bool SetThenTimeout(ProgramOptions& o, const std::string& value) {
  o.ThenTimeoutText = value;
  return ReadThenTimeout(value, o.ThenTimeout);
}

bool SetPresent(ProgramOptions& o, const std::string& value) {
  o.Present = value;
  return value == "cts" || value == "dsr" || value == "dcd" || value == "ri";
}

bool SetSaveJob(ProgramOptions& o, const std::string& value) {
  o.SaveJob = value;
  return !value.empty();
}

// --job is taken out of the words before they are read; one that is still there is a second.
bool SetJobAgain(ProgramOptions&, const std::string&) {
  return false;
}

const std::vector<ProgramOptionRow> kRows = {
    {"--json", "", ProgramValue::None, true, true, SetJson},
    {"--report", "FILE", ProgramValue::File, true, true, SetReport},
    {"--tag", "KEY=VALUE", ProgramValue::Own, true, false, SetTag},
    {"--expect-sha256", "HEX", ProgramValue::Own, true, false, SetExpectedSha256},
    {"--slot", "PORT", ProgramValue::Port, false, true, SetSlot},
    {"--boards", "N", ProgramValue::Own, false, true, SetBoards},
    {"--station-name", "NAME", ProgramValue::Own, false, true, SetName},
    {"--settle", "SECONDS", ProgramValue::Own, false, true, SetSettle},
    {"--end-with-input", "", ProgramValue::None, false, true, SetEndWithInput},
    {"--then", "CMD", ProgramValue::Own, true, true, SetThen},
    {"--then-timeout", "S", ProgramValue::Own, true, true, SetThenTimeout},
    {"--present", "LINE", ProgramValue::Own, false, true, SetPresent},
    {"--job", "FILE", ProgramValue::File, false, true, SetJobAgain},
    {"--save-job", "FILE", ProgramValue::File, false, true, SetSaveJob},
};

const ProgramOptionRow* RowOf(const std::string& word, bool station) {
  for (const ProgramOptionRow& row : kRows) {
    if (row.Word == word && (station ? row.ForStation : row.ForRuns)) return &row;
  }
  return nullptr;
}

}  // namespace

bool ReadThenTimeout(const std::string& text, double& seconds) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(value > 0) || value > 86400) return false;
  seconds = value;
  return true;
}

const std::vector<ProgramOptionRow>& ProgramOptionTable() {
  return kRows;
}

bool ReadProgramOptions(const std::vector<std::string>& arguments, std::size_t first,
                        ProgramOptions& options, std::string& bad) {
  std::size_t i = first;
  for (; i < arguments.size(); ++i) {
    const ProgramOptionRow* row = RowOf(arguments[i], options.Station);
    if (row == nullptr) break;
    if (row->Value.empty()) {
      (void)row->Set(options, "");
      continue;
    }
    if (i + 1 >= arguments.size()) break;  // without its value: the command words' to refuse
    ++i;
    if (!row->Set(options, arguments[i])) {
      bad = arguments[i];
      options.FirstCommand = i;
      return false;
    }
  }
  options.FirstCommand = i;
  return true;
}

}  // namespace varnel::cli
