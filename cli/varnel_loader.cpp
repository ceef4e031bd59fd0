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

const char kHelp[] =
    R"(Usage: varnel-loader [--report FILE] [--json] [--tag KEY=VALUE]... [--expect-sha256 HEX]
                     COMMAND [OPTION [VALUE]]... [COMMAND ...]
       varnel-loader --identify --pn N|PATH [--br BAUD] [-c option words]... [--json]
       varnel-loader --summary FILE [--since T] [--until T] [--tag KEY=VALUE]... [--json | --csv]
       varnel-loader --summary URL [--json] [--tag KEY=VALUE]... [--since T] [--until T]
       varnel-loader --numbers COUNTER|URL [--json] [--tag KEY=VALUE]... [--since T] [--until T]
       varnel-loader --numbers URL --create --first N [--lease SECONDS] | --resolve
       varnel-loader --numbers URL --void N --reason TEXT
       varnel-loader --line-view URL [--listen HOST:PORT]
       varnel-loader --list-ports [--json] | --help | --version
       varnel-loader --load-words PORT FILE | --list-words
       varnel-loader --station [--slot [NAME=]PORT]... [--boards N] [--settle SECONDS]
                     [--report FILE|URL] [--station-name NAME] [--then CMD] [--then-timeout S]
                     [--save-job FILE] [--json] [--end-with-input]
                     -c [OPTION [VALUE]]... COMMAND...
       varnel-loader --station --job FILE [--boards N] [--json]

--list-ports shows each port's number, path and, for a USB adapter, its
vendor:product, product name, serial number, /dev/serial/by-id name and, where the
driver has one (FTDI), its latency timer: above 1 ms every exchange waits for it;
with --json, one JSON array of objects (number, path, usb_id, product, serial,
by_id, latency_timer_ms).

Runs a command vector against a device's USART bootloader, commands from left to
right, each followed by its own option words. Map/ (device maps) and
STM8_Routines/ are looked for beside this program.

Commands and their option words:
@REFERENCE@
Program options, before the first command:
  --report FILE  append a record of the run to FILE, one JSON object a line
                 (port, device and unique ID, image with SHA-256, phases,
                 serial number and its state, result); many processes may
                 share FILE; a regular file only; a record that cannot be
                 written fails the run
  --json         print that record on stdout instead of the summary
  --tag KEY=VALUE  copied into the record's tags (repeatable)
  --expect-sha256 HEX  refuse, before anything is sent, a file of -d whose
                 SHA-256 is not HEX
  --then CMD     after a good flash run CMD through the shell (/bin/sh -c;
                 cmd.exe /c on Windows) with VARNEL_PORT, VARNEL_SLOT,
                 VARNEL_UID, VARNEL_SERIAL and VARNEL_IMAGE_SHA256 in its
                 environment; its status, time and last lines go into the
                 record; a status other than 0 fails the run (class 12, "test")
  --then-timeout S  end the step and all it started after S seconds
                 (default 60): the run fails (class 12)

A -s --counter FILE gives each board (its unique ID, read by -i; a board without
one gets no number) one number for life: a board flashed again gets its own
number again, -s --new-number a fresh one (the old one void). Under FILE.lock
(FILE behind a symbolic link: its target) FILE says which number comes next and
FILE.ledger keeps every number's entries, each on the disk before the step it
guards: taken, then writing to the board before its WRITE MEMORY, then spent, or
free again. The next run on FILE settles what a killed run left: taken is free,
writing is spent on that board. --numbers COUNTER lists every number handed out
with its state (free, spent, void; taken or writing while a run holds it), one a
line; with --json one object a line (number, state, unique_id, time, reason).
A -s --counter postgresql://USER@HOST[:PORT]/DB keeps the numbers in a PostgreSQL
database that several stations share (?options=-c%20varnel.counter%3DNAME names one
of several counters; without it the database's default counter): a number is taken
before the device is touched and marked as being written, with the board's unique
ID, before the stamp is sent, each in a short transaction; a board the ledger knows
gets its number again. --report URL puts the record into the same database, in the
transaction of the number's final state. A URL with a password is refused (3): use
PGPASSWORD, ~/.pgpass or a service file. A database that cannot be reached fails the
run before anything is sent (9); a station's slots wait for it. --numbers lists a
counter's numbers and their states (taken, writing, spent, free, void), creates a
counter, resolves the entries of stopped stations (taken: free again; writing: spent
on its board) or makes a number void; --line-view serves a page of the whole line
(every station and slot, totals, failures by cause) on 127.0.0.1:8080.
SIGINT, SIGTERM and SIGHUP stop the run between exchanges: the record says
"interrupted", then the process ends by the signal; a second one ends it at
once.

--summary reads a report file of --report, one line at a time, and prints the
runs and boards, the yield, failures by class and cause, the median and 95th
percentile of each phase, the serial numbers' range, any number seen on two
boards and any board flashed twice (one JSON object with --json); a line that
is not a record (cut short, malformed) is named and skipped.
--since TIME and --until TIME (UTC: 2027-01-04, 2027-01-04T06:00) count only the
runs started from then and before then, --tag KEY=VALUE (repeatable) only those
with that tag (a shift, a lot); --csv prints those runs as CSV instead, a line each.

--station runs a production station: each slot (a --slot PORT, else each entry of
VARNEL_PORTS) waits for a board on its port, runs the words on it with --pn PORT
after -c, appends its record to the --report FILE all slots share, and waits until
the board has gone (its port disappears or a board with another unique ID answers).
PORT is a device path, a network port or a quoted pattern over /dev/serial/by-id.
A slot is a device: each time it opens its port it compares the device (its
device number, a network port's address) with the other slots' and waits while
another slot has it; it holds the port's lock file (LCK..NAME in /var/lock, as
serial programs on Linux share it), so another station or program that keeps to
it is refused with "in use by ...". A port that goes away and comes back within
--settle SECONDS (3) is asked for the unique ID first: the same board stays done.
Ctrl+C, SIGTERM or SIGHUP end it after the boards being flashed, a second one at
their next exchange (their records are written); --end-with-input ends it so when
its standard input closes.
--boards N ends it after N boards, Ctrl+C after the boards being flashed. It shows a
line per slot, its number first, and the totals; --json prints a JSON object per
change of a slot. --slot NAME=PORT names the slot. Lines on its standard input:
"pause" (no new board starts), "resume", KEY=VALUE (a lot, a work order: a tag of
every following record; KEY= drops it). --then runs after each good flash.
--job FILE takes the slots, report, step and words from a job file (INI: [job]
name, words, sha256 of each image, report, then, then-timeout; [slots] NAME = PORT),
checked whole before the first board: an image whose SHA-256 differs is refused
(class 9); the job's name and SHA-256 go into every record. --save-job FILE writes
the job of a command line that passes its checks, and ends.

--load-words prints the dialog's 30 words for PORT and FILE, one a line (the first
is the program name "load"); --list-words prints the words of the option language,
one a line: "COMMAND" for a command, "COMMAND OPTION KIND" for its option words.

--identify opens the port with the option words of -c, activates the bootloader and
prints what the device tells about itself, one fact a line (one JSON object with
--json): acknowledge variant, bootloader version, commands, product ID and line,
read protection, flash size, option bytes, unique ID, the write-protected pages of
the best map and the shipped maps that fit, best first. It sends only GET, GET
VERSION, GET ID and READ MEMORY. Exit status 0 when a device answered, 1 when none
did, 5 when it answered but told nothing that can be checked.

Words are compared exactly, case counting. Progress goes to stderr; at the end the
time of each phase and the throughput.

Exit status (the record's "result" names the class):
  0 success                        5 no answer / not a bootloader (no-answer)
  1 other failure (failure)        6 read or write protection (protected)
  2 a routine file could not be    7 erase failed (erase)
    loaded (routine-file)          8 write or verification failed (write-verify)
  3 usage, bad parameter (usage)   9 a file missing or unusable (file)
  4 the port cannot be opened     10 stopped by a signal (interrupted)
    (port)                        11 the record or ledger not written (record)

Examples:
  varnel-loader -c --pn 3 --br 115200 --co ON -Rts --Hi --Lo -Dtr --Hi -Rts --Hi \
      -i STM32_High-density_512K -e --all -d --fn app.hex --v \
      -Rts --Lo -Dtr --Lo -Rts --Hi
  varnel-loader -c --pn /dev/ttyUSB0 --br 115200 -i STM32_High-density_512K \
      -u --fn backup.hex
  varnel-loader -c --pn 1 -i STM32_High-density_512K -o --get --fn options.hex
  varnel-loader -c --pn 1 -i STM32_High-density_512K -o --set --vals --Data0 5A
  varnel-loader -c --pn 1 -i STM32_High-density_512K -p --dwp -r --a 08000000
  varnel-loader --identify --pn /dev/ttyUSB0 --br 115200
  varnel-loader --report runs.jsonl -c --pn /dev/ttyUSB0 --br 115200 \
      -i STM32_High-density_512K -e --all -d --fn app.hex --v \
      -s --a 0807F800 --counter serial.txt
)";

// The help: the text above with the option reference of the language's table in its place.
std::string HelpText() {
  std::string text = kHelp;
  const std::string mark = "@REFERENCE@\n";
  text.replace(text.find(mark), mark.size(), varnel::engine::OptionReference());
  return text;
}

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
    std::fputs(HelpText().c_str(), stdout);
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
    std::fputs(HelpText().c_str(), stderr);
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
