// varnel-loader: runs the engine's option language from the command line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/counter_numbers.h"
#include "cli/failure_report.h"
#include "cli/language_listings.h"
#include "cli/ledger_commands.h"
#include "cli/line_view.h"
#include "cli/loader_help.h"
#include "cli/output_signals.h"
#include "cli/program_options.h"
#include "cli/run_summary.h"
#include "cli/station.h"
#include "cli/then_step.h"
#include "cli/varnel_loader_host.h"
#include "common/platform.h"
#include "common/terminal_text.h"
#include "common/version.h"
#include "engine/exit_classes.h"
#include "engine/identify_device.h"
#include "engine/language.h"
#include "engine/ledger.h"
#include "engine/ledger_pg.h"
#include "engine/load_command.h"
#include "engine/loader.h"
#include "engine/messages.h"
#include "engine/run.h"
#include "engine/run_record.h"
#include "link/port_table.h"

namespace {

// The identification shows nothing while it works: its facts go to stdout at the end.
class QuietHost : public varnel::NullHost {
 public:
  using NullHost::NullHost;
  void ShowMessageBox(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
};

// The failure a run left, and the cause under it.
int PrintError(const varnel::LoaderState& state) {
  varnel::Failure failure = state.LastError;
  if (failure.Cause.empty() && failure.Message == "Bad parameter [--identify].") {
    // A program option among the command words: say where it belongs.
    failure.Cause =
        "--identify is a run of its own and comes first: varnel-loader --identify --pn PORT "
        "[--br BAUD]";
  }
  varnel::cli::PrintFailure(failure);
  return 1;
}

// --identify [option words of -c] [--json]
int Identify(const std::string& self, int argc, char** argv) {
  std::vector<std::string> words = {self};
  bool json = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else {
      words.emplace_back(argv[i]);
    }
  }
  varnel::LoaderState state;
  QuietHost host(self);
  varnel::DeviceIdentity identity;
  if (varnel::IdentifyDevice(state, host, words, identity) != 0) return PrintError(state);
  const std::string text = json ? varnel::IdentityJson(identity) : varnel::IdentityText(identity);
  std::fputs(text.c_str(), stdout);
  // Something answered, but neither GET ID nor any READ MEMORY told anything that can be checked.
  if (!varnel::IdentityTrustworthy(identity)) {
    return varnel::cli::ExitWith({"Nothing the device told could be trusted.",
                                  "no product ID and no READ MEMORY answered or refused",
                                  varnel::ExitClass::NoAnswer});
  }
  return 0;
}

// One line per port: the number, the path, and what is behind it as far as the system tells;
// with --json one JSON array of objects with the same facts.
int ListPorts(bool json) {
  const std::vector<std::string> paths = varnel::PortTable();
  // A port the system names COMn (Windows) keeps that name, which need not be the n-th entry
  // (COM1, COM7); a device path (POSIX) is COM and its place in the table.
  std::vector<std::string> names;
  varnel::ListSerialPorts(names);
  if (json) {
    std::fputs(varnel::PortListJson(paths, names).c_str(), stdout);
    return 0;
  }
  if (paths.empty()) {
    std::printf("No Ports\n");
    return 0;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const bool named = i < names.size() && names[i].rfind("COM", 0) == 0;
    std::string line = named ? names[i] : "COM" + std::to_string(i + 1);
    line.resize(std::max<std::size_t>(line.size() + 1, 7), ' ');
    line += paths[i];
    const varnel::PortDescription d = varnel::DescribePort(paths[i]);
    if (!d.UsbId.empty()) line += "  USB " + d.UsbId;
    if (!d.Product.empty()) line += " \"" + d.Product + "\"";
    if (!d.Serial.empty()) line += " serial " + d.Serial;
    if (!d.ById.empty()) line += "  " + d.ById;
    if (d.LatencyTimerMs >= 0)
      line += "  latency timer " + std::to_string(d.LatencyTimerMs) + " ms";
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// --summary FILE [--json]
int Summary(const std::vector<std::string>& arguments) {
  const std::string& file = arguments[2];
  bool json = false;
  bool csv = false;
  varnel::cli::RecordFilter filter;
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    const bool valued = word == "--since" || word == "--until" || word == "--tag";
    const std::string value = valued && i + 1 < arguments.size() ? arguments[++i] : "";
    const std::size_t equals = value.find('=');
    if (word == "--json" || word == "--csv") {
      (word == "--json" ? json : csv) = true;
    } else if ((word == "--since" || word == "--until") && varnel::cli::IsSinceTime(value)) {
      (word == "--since" ? filter.Since : filter.Until) = value;
    } else if (word == "--tag" && equals != 0 && equals != std::string::npos) {
      filter.Tags.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      const std::string bad = valued && !value.empty() ? value : word;
      std::fprintf(
          stderr, "Error: %s\n",
          varnel::EscapeControls(varnel::engine::Format(varnel::engine::msg::kBadParameter, bad))
              .c_str());
      return static_cast<int>(varnel::ExitClass::Usage);
    }
  }
  if (json && csv) {
    std::fprintf(stderr, "Error: %s\n",
                 varnel::engine::Format(varnel::engine::msg::kBadParameter, "--csv").c_str());
    return static_cast<int>(varnel::ExitClass::Usage);
  }
  std::ifstream in(varnel::platform::PathOf(file));
  if (!in) {
    return varnel::cli::ExitWith(
        {varnel::engine::Format(varnel::engine::msg::kCannotOpenFile, file), "",
         varnel::ExitClass::FileProblem});
  }
  if (csv) {
    std::fputs(varnel::cli::RecordsCsv(in, filter).c_str(), stdout);
    return 0;
  }
  const varnel::cli::RecordSummary summary = varnel::cli::SummarizeRecords(in, filter);
  if (summary.Unreadable) {
    // A summary of part of the file would pass for the whole.
    return varnel::cli::ExitWith(
        {varnel::engine::Format(varnel::engine::msg::kCannotReadFile, file),
         "line " + std::to_string(summary.Unreadable->first) + " " + summary.Unreadable->second,
         varnel::ExitClass::FileProblem});
  }
  const std::string text =
      json ? varnel::cli::SummaryJson(summary) : varnel::cli::SummaryText(summary);
  std::fputs(text.c_str(), stdout);
  return 0;
}

using varnel::cli::ProgramOptions;

// What became of the serial number, on the line under the summary.
void PrintStamp(const varnel::RunRecord& record) {
  if (!record.Stamp) return;
  const varnel::StampRecord& stamp = *record.Stamp;
  if (stamp.State == "none") {
    std::fprintf(stderr, "No serial number was taken.\n");
    return;
  }
  std::string text = "Serial number " + std::to_string(stamp.Value);
  if (stamp.Written) {
    text += " written at ";
    text += varnel::engine::Format("0x{:08X}", stamp.Address);
  } else if (stamp.State == "spent") {
    text += " spent: the device may hold it, it is not handed out again";
  } else if (stamp.State == "given-back") {
    text += " given back to " + stamp.CounterFile;
  } else if (stamp.State == "kept") {
    text += " is the board's own: not written again, not handed out to another";
  } else if (stamp.State == "taken") {
    text += " taken from " + stamp.CounterFile + " and not given back";
  } else {
    text += " not written";
  }
  std::fprintf(stderr, "%s.\n", varnel::EscapeControls(text).c_str());
}

// Completes the record with the outcome and writes it where it was asked for. False with
// `error` set when the report file could not be appended to.
bool WriteRecord(const ProgramOptions& options, varnel::RunRecord& record,
                 const varnel::cli::TerminalHost* host, std::string& error) {
  if (host != nullptr) host->AddTimesTo(record);
  const std::string line = varnel::RunRecordJson(record, varnel::kProjectVersion);
  if (options.Json) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (!options.ReportGiven) return true;
  if (varnel::engine::pg::IsDatabaseUrl(options.Report)) {
    return varnel::engine::pg::KeepRecord(options.Report, record, line, error);
  }
  return varnel::AppendRecordLine(options.Report, line, error);
}

// "-d" looks for routine files beside the program its command line names; a bare name found
// through PATH names the program's own file, and a path through a symbolic link (the installed
// bin/varnel-loader) names the file the link leads to.
std::string RoutineArgv0(const std::string& argv0, const std::string& self) {
  if (!varnel::platform::PathOf(argv0).has_parent_path()) return self;
  std::error_code error;
  const std::filesystem::path real =
      std::filesystem::canonical(varnel::platform::PathOf(argv0), error);
  return error ? argv0 : varnel::platform::Utf8Of(real);
}

// The step after a good flash; 0 when it passed, else 1 with the failure in `state`.
int RunThen(const varnel::cli::ThenOptions& then, varnel::LoaderState& state) {
  varnel::RunRecord& record = state.Record;
  std::fprintf(stderr, "Running the test step...\n");
  record.Then =
      varnel::cli::RunThenStep(then, varnel::cli::ThenEnvironment(record, record.PortPath, ""));
  if (varnel::cli::ThenPassed(*record.Then)) return 0;
  state.LastError = varnel::cli::ThenFailure(*record.Then);
  return 1;
}

// Writes the record, then says how the run ended: the summary and the success line, or the
// errors; a record that cannot be written fails the run (class RecordLost).
void Conclude(const ProgramOptions& options, varnel::LoaderState& state,
              varnel::cli::TerminalHost& host, int result) {
  varnel::RunRecord& record = state.Record;
  // The record first: a run whose record is lost has not succeeded.
  std::string lost;
  if (!WriteRecord(options, record, &host, lost)) {
    record.Result.Class = varnel::ClassOfRun(result, state.LastError, true);
    // The run's own failure still names itself first.
    if (result != 0) PrintError(state);
    varnel::cli::PrintFailure(
        {varnel::engine::Format(varnel::engine::msg::kRecordLost, options.Report), lost,
         varnel::ExitClass::RecordLost});
  } else if (options.Json) {
    // The record stands in for the summary; a failure still names itself on stderr.
    if (result != 0) PrintError(state);
  } else {
    host.PrintSummary(result == 0);
    PrintStamp(record);
    if (result == 0) {
      std::fprintf(stderr, "Load completed successfully.\n");
    } else {
      PrintError(state);
    }
  }
}

// A run of the command words after the program options.
int RunCommands(const std::string& self, const std::vector<std::string>& arguments) {
  ProgramOptions options;
  std::string refused;
  if (!varnel::cli::ReadProgramOptions(arguments, 1, options, refused)) {
    return varnel::cli::ExitWith(
        {varnel::engine::Format(varnel::engine::msg::kBadParameter, refused), "",
         varnel::ExitClass::Usage});
  }
  // Word 0 is the program's own path, so Map/ beside it is found from any directory.
  std::vector<std::string> words;
  words.push_back(self);
  for (std::size_t i = options.FirstCommand; i < arguments.size(); ++i) {
    words.push_back(arguments[i]);
  }

  varnel::LoaderState state;
  varnel::RunRecord& record = state.Record;
  // The step after the flash is told the board's unique ID and the image's digest.
  record.Wanted = options.Json || options.ReportGiven || !options.ThenCommand.empty();
  record.StartTime = varnel::UtcNowIso8601();
  record.Words.assign(words.begin() + 1, words.end());
  record.Tags = options.Tags;
  record.HostName = varnel::platform::HostName();
  state.ExpectedImageSha256 = options.ExpectedSha256;

  // A record that cannot be kept is found before the device is touched: a database is reached
  // first (class 9 when it cannot be).
  if (options.ReportGiven && varnel::engine::pg::IsDatabaseUrl(options.Report)) {
    namespace pg = varnel::engine::pg;
    pg::Address address;
    varnel::engine::Failure failure;
    std::optional<varnel::engine::Failure> bad = pg::ReadAddress(options.Report, address);
    if (!bad && pg::LedgerFor(address, failure) == nullptr) bad = failure;
    if (bad) return varnel::cli::ExitWith(*bad);
    // The number's final state goes into the record's transaction.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (words[i] == "--counter" && pg::IsDatabaseUrl(words[i + 1])) {
        record.NumberWithRecord = true;
      }
    }
  } else if (options.ReportGiven) {
    const std::string problem = varnel::RecordFileProblem(options.Report);
    if (!problem.empty()) {
      return varnel::cli::ExitWith(
          {varnel::engine::Format(varnel::engine::msg::kReportNotWritable, options.Report), problem,
           varnel::ExitClass::Usage});
    }
  }

  // A signal from here on stops the run between exchanges; the record says so.
  varnel::platform::CatchEndingSignals();
  varnel::cli::TerminalHost host(stderr, varnel::platform::StderrIsTerminal(), self,
                                 RoutineArgv0(arguments[0], self));
  int result = varnel::RunLoader(state, host, words);
  host.Finish();
  if (result == 0 && !options.ThenCommand.empty()) {
    result = RunThen({options.ThenCommand, options.ThenTimeout}, state);
  }
  record.EndTime = varnel::UtcNowIso8601();
  record.Result = state.LastError;
  record.Result.Class = varnel::ClassOfRun(result, state.LastError);
  Conclude(options, state, host, result);
  // Stopped by a signal: the process ends as the signal ends it, once the record is written.
  if (const int signalNumber = varnel::platform::EndingSignal(); signalNumber != 0) {
    varnel::platform::EndBySignal(signalNumber);
  }
  return static_cast<int>(record.Result.Class);
}

}  // namespace

int main(int argc, char** argv) {
  varnel::cli::KeepRunningWhenOutputCloses();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(varnel::cli::LoaderHelpText().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list-words") == 0) {
    std::fputs(varnel::engine::LanguageListing().c_str(), stdout);
    return 0;
  }
  // The completion's lists and the manual page's reference, built from the tables.
  if (argc == 3 && std::strcmp(argv[1], "--list-words") == 0) {
    if (std::strcmp(argv[2], "bash") == 0)
      return std::fputs(varnel::cli::BashLists().c_str(), stdout) < 0;
    if (std::strcmp(argv[2], "roff") == 0)
      return std::fputs(varnel::cli::RoffReference().c_str(), stdout) < 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--load-words") == 0) {
    for (const std::string& word : varnel::BuildLoadCommand(argv[2], argv[3])) {
      std::printf("%s\n", word.c_str());
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", varnel::VersionLine("varnel-loader").c_str());
    return 0;
  }
  if ((argc == 2 || (argc == 3 && std::strcmp(argv[2], "--json") == 0)) &&
      std::strcmp(argv[1], "--list-ports") == 0) {
    return ListPorts(argc == 3);
  }
  if (argc >= 3 && std::strcmp(argv[1], "--summary") == 0 &&
      varnel::engine::pg::IsDatabaseUrl(argv[2])) {
    return varnel::cli::DatabaseSummary(varnel::platform::Arguments(argc, argv));
  }
  if (argc >= 3 && std::strcmp(argv[1], "--numbers") == 0 &&
      varnel::engine::pg::IsDatabaseUrl(argv[2])) {
    return varnel::cli::NumbersCommand(varnel::platform::Arguments(argc, argv));
  }
  if (argc >= 2 && std::strcmp(argv[1], "--line-view") == 0) {
    return varnel::cli::LineView(varnel::platform::Arguments(argc, argv));
  }
  if (argc >= 3 && std::strcmp(argv[1], "--summary") == 0) {
    return Summary(varnel::platform::Arguments(argc, argv));
  }
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--json") == 0)) &&
      std::strcmp(argv[1], "--numbers") == 0) {
    return varnel::cli::CounterNumbers(varnel::platform::Arguments(argc, argv)[2], argc == 4);
  }
  if (argc < 2) {
    std::fputs(varnel::cli::LoaderHelpText().c_str(), stderr);
    return 1;
  }

  const std::string self = varnel::platform::OwnProgramPath(argv[0]);
  if (std::strcmp(argv[1], "--identify") == 0) return Identify(self, argc, argv);
  const std::vector<std::string> arguments = varnel::platform::Arguments(argc, argv);
  if (arguments[1] == "--station") {
    return varnel::cli::RunStation(arguments, self, RoutineArgv0(arguments[0], self));
  }
  return RunCommands(self, arguments);
}
