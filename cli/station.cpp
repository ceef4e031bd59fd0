// The production station: the slots' threads, their waits for boards and the shared totals.
#include "cli/station.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "cli/failure_report.h"
#include "cli/station_system.h"
#include "cli/station_view.h"
#include "cli/varnel_loader_host.h"
#include "common/platform.h"
#include "common/terminal_text.h"
#include "common/version.h"
#include "engine/identify_device.h"
#include "engine/loader.h"
#include "engine/messages.h"
#include "engine/run.h"
#include "engine/run_record.h"
#include "link/network_port.h"
#include "link/port_table.h"

namespace varnel::cli {
namespace {

using Clock = std::chrono::steady_clock;
// How often a slot looks for its board, and for a board it has flashed whether it is still there.
constexpr auto kLookEvery = std::chrono::milliseconds(300);
// How often a slot asks a board left on it for its unique ID (a port that never goes away: a
// network port, an adapter fixed to the slot).
constexpr auto kAskIdEvery = std::chrono::seconds(2);
// How long a slot whose port cannot be opened waits before it tries again.
constexpr auto kRetryPortAfter = std::chrono::seconds(3);

struct StationOptions {
  std::vector<std::string> Slots;
  long Boards = 0;  // 0: no end but Ctrl+C
  std::string Report;
  bool Json = false;
  std::vector<std::string> Words;  // from "-c" on, without "--pn"
};

bool ReadBoardCount(const std::string& text, long& boards) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  boards = std::stol(text);
  return boards > 0;
}

// The program options up to the first command word; false with the word that is wrong.
bool ReadStationOptions(const std::vector<std::string>& arguments, StationOptions& options,
                        std::string& bad) {
  std::size_t i = 2;
  for (; i < arguments.size(); i += 2) {
    const std::string& word = arguments[i];
    if (word == "--json") {
      options.Json = true;
      --i;
      continue;
    }
    if (i + 1 >= arguments.size() ||
        (word != "--slot" && word != "--boards" && word != "--report")) {
      break;
    }
    const std::string& value = arguments[i + 1];
    if (word == "--slot") options.Slots.push_back(value);
    if (word == "--report") options.Report = value;
    if ((word == "--boards" && !ReadBoardCount(value, options.Boards)) ||
        (word == "--report" && value.empty())) {
      bad = value;
      return false;
    }
  }
  options.Words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  if (options.Words.empty() || options.Words[0] != "-c") {
    bad = options.Words.empty() ? "--station" : options.Words[0];
    return false;
  }
  for (const std::string& word : options.Words) {
    if (word == "--pn") {
      bad = word;  // each slot names its own port
      return false;
    }
  }
  const char* table = std::getenv("VARNEL_PORTS");
  if (options.Slots.empty() && table != nullptr) options.Slots = SplitPortList(table);
  if (options.Slots.empty()) bad = "--slot";
  return !options.Slots.empty();
}

// A port named by two slots (the same device under two names counts), else empty.
std::string SharedPort(const std::vector<std::string>& slots) {
  std::set<std::string> devices;
  for (const std::string& slot : slots) {
    if (IsPortPattern(slot)) continue;
    if (!devices.insert(SameDeviceKey(slot)).second) return slot;
  }
  return "";
}

// The station's words for a board on `port`: the program, "-c", "--pn PORT", the rest.
std::vector<std::string> BoardWords(const std::string& self, const StationOptions& options,
                                    const std::string& port) {
  std::vector<std::string> words = {self, options.Words[0], "--pn", port};
  words.insert(words.end(), options.Words.begin() + 1, options.Words.end());
  return words;
}

// What the identification asks with: the port and the option words of the station's "-c".
std::vector<std::string> ProbeWords(const std::string& self, const StationOptions& options,
                                    const std::string& port) {
  std::vector<std::string> words = {self, "--pn", port};
  for (std::size_t i = 1; i < options.Words.size() && !IsCommandWord(options.Words[i]); ++i) {
    words.push_back(options.Words[i]);
  }
  return words;
}

// A failure on a slot's line: the message, and its cause after it.
std::string FailureText(const Failure& failure) {
  std::string text = failure.Message;
  if (!failure.Cause.empty()) text += " Cause: " + failure.Cause;
  return text;
}

// A slot's host: times the phases like the terminal's, and shows the status and the percentage
// on the slot's line.
class SlotHost : public TerminalHost {
 public:
  SlotHost(StationView& view, std::size_t slot, const std::string& self, const std::string& argv0)
      : TerminalHost(nullptr, false, self, argv0), view_(view), slot_(slot) {}
  void SetStatusText(const std::string& text) override {
    TerminalHost::SetStatusText(text);
    view_.Status(slot_, text);
  }
  void SetPercentText(const std::string& text) override {
    TerminalHost::SetPercentText(text);
    view_.Percent(slot_, text);
  }

 private:
  StationView& view_;
  std::size_t slot_;
};

// How a board's run ended for its slot.
struct BoardEnd {
  bool PortProblem = false;  // the port could not be opened: no board was started
  std::optional<std::string> UniqueId;
};

class Station {
 public:
  Station(StationOptions options, std::string self, std::string argv0, StationView& view)
      : options_(std::move(options)),
        self_(std::move(self)),
        argv0_(std::move(argv0)),
        view_(view),
        boardsLeft_(options_.Boards) {}

  void RunSlot(std::size_t slot);
  bool AnyFailed() const { return failed_; }

 private:
  bool Ending() const;
  bool SleepFor(Clock::duration span) const;
  std::string FindPort(std::size_t slot);
  bool WaitForBoard(std::size_t slot, std::string& port);
  bool TakeBoard();
  void GiveBoardBack();
  BoardEnd FlashBoard(std::size_t slot, LoaderState& state, const std::string& port);
  std::optional<Failure> Keep(const RunRecord& record);
  bool WaitForRemoval(const std::string& port, const std::optional<std::string>& uniqueId);

  const StationOptions options_;
  const std::string self_;
  const std::string argv0_;
  StationView& view_;
  mutable std::mutex mutex_;
  long boardsLeft_;                           // with --boards
  std::map<std::size_t, std::string> taken_;  // the device a pattern's slot found
  std::atomic<bool> failed_{false};
};

bool Station::Ending() const {
  if (StopAsked()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.Boards > 0 && boardsLeft_ <= 0;
}

// Sleeps `span` in looks; false when the station is to end.
bool Station::SleepFor(Clock::duration span) const {
  const Clock::time_point until = Clock::now() + span;
  while (!Ending()) {
    if (Clock::now() >= until) return true;
    std::this_thread::sleep_for(kLookEvery);
  }
  return false;
}

// The slot's port: its name, or for a pattern the first match no other slot has.
std::string Station::FindPort(std::size_t slot) {
  const std::string& name = options_.Slots[slot];
  if (!IsPortPattern(name)) return name;
  std::lock_guard<std::mutex> lock(mutex_);
  taken_.erase(slot);
  std::set<std::string> others;
  for (const auto& [other, device] : taken_) others.insert(device);
  for (const std::string& fixed : options_.Slots) {
    if (!IsPortPattern(fixed)) others.insert(SameDeviceKey(fixed));
  }
  for (const std::string& match : PortsMatching(name)) {
    const std::string device = SameDeviceKey(match);
    if (others.count(device) > 0) continue;
    taken_[slot] = device;
    return match;
  }
  return "";
}

bool Station::WaitForBoard(std::size_t slot, std::string& port) {
  for (;;) {
    if (Ending()) return false;
    port = FindPort(slot);
    if (!port.empty() && PortPresent(port)) return true;
    std::this_thread::sleep_for(kLookEvery);
  }
}

bool Station::TakeBoard() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (options_.Boards == 0) return !StopAsked();
  if (boardsLeft_ <= 0 || StopAsked()) return false;
  --boardsLeft_;
  return true;
}

void Station::GiveBoardBack() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (options_.Boards > 0) ++boardsLeft_;
}

// Writes the record where --report asks for it; the failure when it cannot be written, which
// fails the board as it fails a run of its own.
std::optional<Failure> Station::Keep(const RunRecord& record) {
  std::string lost;
  if (options_.Report.empty() ||
      AppendRecordLine(options_.Report, RunRecordJson(record, kProjectVersion), lost)) {
    return std::nullopt;
  }
  return Failure{engine::Format(engine::msg::kRecordLost, options_.Report), lost,
                 ExitClass::RecordLost};
}

BoardEnd Station::FlashBoard(std::size_t slot, LoaderState& state, const std::string& port) {
  const std::vector<std::string> words = BoardWords(self_, options_, port);
  state.Record = RunRecord{};
  RunRecord& record = state.Record;
  record.Wanted = true;  // the unique ID tells a board left on the slot from the next one
  record.StartTime = UtcNowIso8601();
  record.Words.assign(words.begin() + 1, words.end());
  record.HostName = platform::HostName();
  view_.Flashing(slot, port);
  SlotHost host(view_, slot, self_, argv0_);
  const int result = RunLoader(state, host, words);
  host.Finish();
  host.AddTimesTo(record);
  record.EndTime = UtcNowIso8601();
  record.Result = state.LastError;
  record.Result.Class = ClassOfRun(result, state.LastError);
  if (record.Result.Class == ExitClass::PortNotOpened) {
    view_.PortProblem(slot, FailureText(record.Result));
    return {true, std::nullopt};
  }
  const std::optional<Failure> lost = Keep(record);
  const ExitClass ended = ClassOfRun(result, state.LastError, lost.has_value());
  SlotLine line = LineOf(port, ended == ExitClass::Ok ? SlotState::Ok : SlotState::Failed);
  if (record.Stamp && record.Stamp->Written) line.Serial = record.Stamp->Value;
  line.Seconds = record.Seconds;
  if (ended != ExitClass::Ok) {
    failed_ = true;
    line.Result = ExitClassName(ended);
    // The failure its class names; a record lost besides a run a signal stopped follows it.
    const bool lostNamed = lost && ended == ExitClass::RecordLost;
    line.Cause = FailureText(lostNamed ? *lost : record.Result);
    if (lost && !lostNamed) {
      line.Cause += ' ';
      line.Cause += FailureText(*lost);
    }
  }
  view_.Finished(slot, line);
  return {false, record.UniqueId};
}

// Waits until the board on `port` has gone: the port is no longer there, or a board with
// another unique ID answers on it. False when the station is to end first.
bool Station::WaitForRemoval(const std::string& port, const std::optional<std::string>& uniqueId) {
  LoaderState probe;
  NullHost quiet(self_);
  // A run that failed before it read the unique ID: the board is asked at once.
  std::optional<std::string> known = uniqueId;
  Clock::time_point asked = known ? Clock::now() : Clock::now() - kAskIdEvery;
  while (!Ending()) {
    if (!PortPresent(port)) return true;
    if (Clock::now() - asked >= kAskIdEvery) {
      DeviceIdentity identity;
      const bool answered =
          IdentifyDevice(probe, quiet, ProbeWords(self_, options_, port), identity) == 0;
      if (answered && identity.UniqueId) {
        if (known && *identity.UniqueId != *known) return true;
        known = identity.UniqueId;
      }
      asked = Clock::now();
    }
    std::this_thread::sleep_for(kLookEvery);
  }
  return false;
}

void Station::RunSlot(std::size_t slot) {
  LoaderState state;
  bool showWaiting = true;
  for (;;) {
    if (showWaiting) view_.Waiting(slot, options_.Slots[slot]);
    std::string port;
    if (!WaitForBoard(slot, port) || !TakeBoard()) break;
    const BoardEnd end = FlashBoard(slot, state, port);
    if (end.PortProblem) {
      // No board was started: the slot tries again later and the others go on.
      GiveBoardBack();
      showWaiting = false;
      if (!SleepFor(kRetryPortAfter)) break;
      continue;
    }
    showWaiting = true;
    if (!WaitForRemoval(port, end.UniqueId)) break;
  }
}

int Refuse(const std::string& word, const std::string& cause) {
  return ExitWith({engine::Format(engine::msg::kBadParameter, word), cause, ExitClass::Usage});
}

// What must hold before a slot starts: the options, distinct devices, words that pass the
// engine's check, a report file that can be written. The exit status, or -1 when all hold.
int CheckStation(const std::vector<std::string>& arguments, const std::string& self,
                 StationOptions& options) {
  std::string bad;
  if (!ReadStationOptions(arguments, options, bad)) {
    return Refuse(bad,
                  "varnel-loader --station [--slot PORT]... [--boards N] [--report FILE] "
                  "[--json] -c WORDS... (without --pn; VARNEL_PORTS when no --slot)");
  }
  const std::string shared = SharedPort(options.Slots);
  if (!shared.empty()) return Refuse(shared, "two slots name the same device");
  Failure failure;
  if (!CheckRunFiles(BoardWords(self, options, options.Slots[0]), failure)) {
    return ExitWith(failure);
  }
  const std::string problem = options.Report.empty() ? "" : RecordFileProblem(options.Report);
  if (!problem.empty()) {
    return ExitWith({engine::Format(engine::msg::kReportNotWritable, options.Report), problem,
                     ExitClass::Usage});
  }
  return -1;
}

}  // namespace

bool IsPortPattern(const std::string& port) {
  return !LooksLikeUrl(port) && port.find_first_of("*?[") != std::string::npos;
}

int RunStation(const std::vector<std::string>& arguments, const std::string& self,
               const std::string& argv0) {
  StationOptions options;
  const int refused = CheckStation(arguments, self, options);
  if (refused >= 0) return refused;
  CatchStopRequests();
  const ViewKind kind = options.Json                   ? ViewKind::Json
                        : platform::StderrIsTerminal() ? ViewKind::Live
                                                       : ViewKind::Plain;
  StationView view(options.Json ? stdout : stderr, kind, options.Slots);
  Station station(options, self, argv0, view);
  std::vector<std::thread> slots;
  for (std::size_t i = 0; i < options.Slots.size(); ++i) {
    slots.emplace_back([&station, i] { station.RunSlot(i); });
  }
  for (std::thread& slot : slots) slot.join();
  view.PrintTotals();
  return station.AnyFailed() ? 1 : 0;
}

}  // namespace varnel::cli
