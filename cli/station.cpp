// The production station: the slots' threads, their waits for boards and the shared totals.
#include "cli/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "cli/failure_report.h"
#include "cli/job_file.h"
#include "cli/presence.h"
#include "cli/program_options.h"
#include "cli/slot_names.h"
#include "cli/station_input.h"
#include "cli/station_system.h"
#include "cli/station_view.h"
#include "cli/then_step.h"
#include "cli/varnel_loader_host.h"
#include "common/platform.h"
#include "common/terminal_text.h"
#include "common/version.h"
#include "engine/identify_device.h"
#include "engine/ledger_pg.h"
#include "engine/loader.h"
#include "engine/messages.h"
#include "engine/plan.h"
#include "engine/run.h"
#include "engine/run_record.h"
#include "engine/sha256.h"
#include "link/network_port.h"
#include "link/port_lock.h"
#include "link/port_table.h"

namespace varnel::cli {
namespace {

using Clock = std::chrono::steady_clock;
// How often a slot looks for its board, and for a board it has flashed whether it is still there.
constexpr auto kLookEvery = std::chrono::milliseconds(300);
// How often a slot asks a board left on it for its unique ID (a port that never goes away: a
// network port, an adapter fixed to the slot).
constexpr auto kAskIdEvery = std::chrono::seconds(2);
// How long a fixture's presence line must stay as it is before the slot believes it.
constexpr auto kPresenceSettle = std::chrono::seconds(1);
// How long a slot whose port cannot be opened waits before it tries again.
constexpr auto kRetryPortAfter = std::chrono::seconds(3);
// A slot whose database ledger cannot be reached tries again after 1 s, then twice as long each
// time up to this.
constexpr auto kLedgerRetryAtMost = std::chrono::seconds(8);
// The live state of a slot goes to the database when the percentage has moved this far.
constexpr int kProgressStep = 5;

struct StationOptions : ProgramOptions {
  std::vector<std::string> Words;  // from "-c" on, without "--pn"
  std::string Ledger;              // the postgresql:// URL of the counter or the report, if any
  engine::Plan Plan;               // the words parsed once; each board's port is set into it
  std::vector<std::string> Names;  // of --slot NAME=PORT, one a slot
  ThenOptions Then;
  PresenceLine Presence = PresenceLine::None;  // of --present LINE
  JobFile Job;                                 // of --job FILE (its name empty without one)
};

// The program options up to "-c"; false with the word that is wrong.
bool ReadStationOptions(const std::vector<std::string>& arguments, StationOptions& options,
                        std::string& bad) {
  options.Station = true;
  if (!ReadProgramOptions(arguments, 2, options, bad)) return false;
  options.Words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(options.FirstCommand),
                       arguments.end());
  options.Then = {options.ThenCommand, options.ThenTimeout};
  if (!options.Present.empty()) ReadPresenceLine(options.Present, options.Presence);
  if (options.Words.empty() || options.Words[0] != "-c") {
    bad = options.Words.empty() ? "--station" : options.Words[0];
    return false;
  }
  for (std::size_t w = 0; w < options.Words.size(); ++w) {
    if (options.Words[w] == "--pn") {
      bad = options.Words[w];  // each slot names its own port
      return false;
    }
    if (options.Words[w] == "--counter" && w + 1 < options.Words.size() &&
        engine::pg::IsDatabaseUrl(options.Words[w + 1])) {
      options.Ledger = options.Words[w + 1];
    }
  }
  if (engine::pg::IsDatabaseUrl(options.Report)) options.Ledger = options.Report;
  const char* table = std::getenv("VARNEL_PORTS");
  if (options.Slots.empty() && table != nullptr) options.Slots = SplitPortList(table);
  if (options.Slots.empty()) {
    bad = "--slot";
    return false;
  }
  return SplitSlotNames(options.Slots, options.Names, bad);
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

// The words a board's record names: the station's, with the board's port.
std::vector<std::string> RecordWords(const StationOptions& options, const std::string& port) {
  std::vector<std::string> words = {options.Words[0], "--pn", port};
  words.insert(words.end(), options.Words.begin() + 1, options.Words.end());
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
  SlotHost(StationView& view, std::size_t slot, const std::string& self, const std::string& argv0,
           std::function<void(const std::string&)> percent)
      : TerminalHost(nullptr, false, self, argv0),
        view_(view),
        slot_(slot),
        percent_(std::move(percent)) {}
  void SetStatusText(const std::string& text) override {
    TerminalHost::SetStatusText(text);
    view_.Status(slot_, text);
  }
  void SetPercentText(const std::string& text) override {
    TerminalHost::SetPercentText(text);
    view_.Percent(slot_, text);
    percent_(text);
  }

 private:
  StationView& view_;
  std::size_t slot_;
  std::function<void(const std::string&)> percent_;
};

// The slots' live states for the line view, written to the database by a thread of their own
// (the latest state of each slot; a slot never waits for the database).
class LiveSlots {
 public:
  explicit LiveSlots(const std::string& url) {
    if (url.empty() || engine::pg::ReadAddress(url, address_)) return;
    thread_ = std::thread([this] { Loop(); });
  }
  ~LiveSlots() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  LiveSlots(const LiveSlots&) = delete;
  LiveSlots& operator=(const LiveSlots&) = delete;

  void Put(const engine::pg::SlotRow& row) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_[row.Slot] = row;
    }
    wake_.notify_all();
  }

 private:
  void Loop() {
    std::unique_ptr<engine::pg::Ledger> ledger;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty() && stop_) return;
      std::map<std::string, engine::pg::SlotRow> rows;
      rows.swap(pending_);
      lock.unlock();
      if (ledger && !ledger->Usable()) ledger.reset();
      engine::Failure failure;
      if (!ledger) ledger = engine::pg::Ledger::Open(address_, failure);
      bool written = ledger != nullptr;
      std::string error;
      for (const auto& [slot, row] : rows) {
        if (written) written = ledger->PutSlot(row, error);
      }
      lock.lock();
      if (!written) {
        // Kept for the next try, unless a newer state came meanwhile.
        for (auto& [slot, row] : rows) pending_.emplace(slot, row);
        if (stop_) return;
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
      }
    }
  }

  engine::pg::Address address_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<std::string, engine::pg::SlotRow> pending_;
  std::thread thread_;
};

// How a board's run ended for its slot.
struct BoardEnd {
  bool PortProblem = false;  // the port could not be opened: no board was started
  std::string LedgerDown;    // the database ledger could not be reached: nothing was sent
  std::optional<std::string> UniqueId;
};

class Station {
 public:
  Station(StationOptions options, std::string self, std::string argv0, StationView& view,
          const StationInput& input)
      : options_(std::move(options)),
        self_(std::move(self)),
        argv0_(std::move(argv0)),
        view_(view),
        live_(options_.Ledger),
        input_(input),
        boardsLeft_(options_.Boards) {
    for (std::size_t i = 0; i < options_.Slots.size(); ++i) {
      locks_.push_back(std::make_unique<PortLock>());
    }
  }

  void RunSlot(std::size_t slot);
  bool AnyFailed() const { return failed_; }

 private:
  bool Ending() const;
  bool SleepFor(Clock::duration span) const;
  std::string FindPort(std::size_t slot);
  bool WaitForBoard(std::size_t slot, std::string& port);
  bool TakeBoard();
  void GiveBoardBack();
  bool OwnDevice(std::size_t slot, const std::string& port, std::string& problem);
  BoardEnd FlashBoard(std::size_t slot, LoaderState& state, const std::string& port);
  std::optional<Failure> Keep(const RunRecord& record);
  void RunThen(std::size_t slot, RunRecord& record, const std::string& port);
  std::optional<std::string> AskUniqueId(const std::string& port);
  enum class Removal { Gone, OtherBoard, Ending };
  Removal WaitForRemoval(const std::string& port, const std::optional<std::string>& uniqueId);
  bool StayWhileOnSlot(std::size_t slot, std::string port, const BoardEnd& end);
  // Why the station's database ledger cannot be reached from this slot's thread; empty when it
  // can (or the station has none).
  std::string LedgerProblem() const;
  void Live(std::size_t slot, const std::string& state, std::optional<int> progress = {},
            std::optional<uint64_t> serial = {}, const std::string& failure = "");

  const StationOptions options_;
  const std::string self_;
  const std::string argv0_;
  StationView& view_;
  LiveSlots live_;
  const StationInput& input_;
  mutable std::mutex mutex_;
  long boardsLeft_;                           // with --boards
  std::map<std::size_t, std::string> taken_;  // the device a pattern's slot found
  // The device each slot owns (SameDeviceKey) and the name it opened it by.
  std::map<std::size_t, std::pair<std::string, std::string>> owned_;
  std::vector<std::unique_ptr<PortLock>> locks_;  // each slot's lock of its port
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
    // Paused: the slot takes no new board (one being flashed has ended before it came here).
    if (input_.Paused()) {
      std::this_thread::sleep_for(kLookEvery);
      continue;
    }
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
  if (options_.Report.empty()) return std::nullopt;
  const std::string line = RunRecordJson(record, kProjectVersion);
  if (engine::pg::IsDatabaseUrl(options_.Report)
          ? engine::pg::KeepRecord(options_.Report, record, line, lost)
          : AppendRecordLine(options_.Report, line, lost)) {
    return std::nullopt;
  }
  return Failure{engine::Format(engine::msg::kRecordLost, options_.Report), lost,
                 ExitClass::RecordLost};
}

// The step after a good flash: a step that fails fails the board (class Test); the serial number
// written stays spent, the board holds it.
void Station::RunThen(std::size_t slot, RunRecord& record, const std::string& port) {
  const std::string name =
      options_.Names[slot].empty() ? std::to_string(slot + 1) : options_.Names[slot];
  view_.Status(slot, "Testing...");
  record.Then = RunThenStep(options_.Then, ThenEnvironment(record, port, name));
  if (!ThenPassed(*record.Then)) record.Result = ThenFailure(*record.Then);
}

// The slot owns the device of `port`, checked each time it opens it: a device another slot owns
// (a second name of it, made after the station started) waits, and so does one that another
// program holds (another station: its lock file). False with the reason.
bool Station::OwnDevice(std::size_t slot, const std::string& port, std::string& problem) {
  const std::string device = SameDeviceKey(port);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [other, owned] : owned_) {
      if (other == slot || owned.first != device) continue;
      // A slot whose name no longer comes to that device (its board gone, the number given to
      // a new pty or adapter) owns it no more.
      if (SameDeviceKey(owned.second) != owned.first) continue;
      problem = "it is the device slot " + std::to_string(other + 1) + " uses (" + owned.second +
                "); waiting for it";
      return false;
    }
    owned_[slot] = {device, port};
  }
  std::string holder;
  if (!locks_[slot]->Take(port, holder)) {
    problem = "in use by " + holder;
    return false;
  }
  return true;
}

BoardEnd Station::FlashBoard(std::size_t slot, LoaderState& state, const std::string& port) {
  engine::Plan plan = options_.Plan;
  state.Record = RunRecord{};
  RunRecord& record = state.Record;
  record.Wanted = true;  // the unique ID tells a board left on the slot from the next one
  record.StartTime = UtcNowIso8601();
  record.Words = RecordWords(options_, port);
  record.HostName = platform::HostName();
  record.NumberWithRecord =
      engine::pg::IsDatabaseUrl(options_.Report) && engine::pg::IsDatabaseUrl(options_.Ledger);
  for (const engine::Step& step : plan.Steps) {
    const auto* stamp = std::get_if<engine::StampStep>(&step.Action);
    if (stamp != nullptr && !stamp->CounterFile.empty() &&
        !engine::pg::IsDatabaseUrl(stamp->CounterFile)) {
      record.NumberWithRecord = false;
    }
  }
  record.Tags = input_.Tags();
  record.JobName = options_.Job.Name;
  record.JobSha256 = options_.Job.Sha256;
  // A job's one image is checked again as it is sent: a file changed since the start is refused.
  state.ExpectedImageSha256 = options_.Job.Images.size() == 1 ? options_.Job.Images[0].second : "";
  view_.Flashing(slot, port);
  Live(slot, "flashing", 0);
  int shown = 0;
  SlotHost host(view_, slot, self_, argv0_, [this, slot, &shown](const std::string& percent) {
    const int value = std::atoi(percent.c_str());
    if (value - shown < kProgressStep && value != 100) return;
    shown = value;
    Live(slot, "flashing", value);
  });
  // Every slot's port passed the setter at the start; a name a pattern found is the system's.
  const int result = engine::SetPort(plan, port) ? RunPlan(state, host, std::move(plan)) : 1;
  host.Finish();
  host.AddTimesTo(record);
  record.EndTime = UtcNowIso8601();
  record.Result = state.LastError;
  record.Result.Class = ClassOfRun(result, state.LastError);
  if (record.Result.Class == ExitClass::PortNotOpened) {
    view_.PortProblem(slot, FailureText(record.Result));
    Live(slot, "port problem", {}, {}, FailureText(record.Result));
    return {true, "", std::nullopt};
  }
  // No number was taken because the ledger cannot be reached: the board waits for it.
  if (!record.Stamp && record.Result.Class == ExitClass::FileProblem) {
    if (std::string down = LedgerProblem(); !down.empty()) return {false, down, std::nullopt};
  }
  if (record.Result.Class == ExitClass::Ok && !options_.Then.Command.empty()) {
    RunThen(slot, record, port);
  }
  const std::optional<Failure> lost = Keep(record);
  const ExitClass ended =
      ClassOfRun(record.Result.Class == ExitClass::Ok ? 0 : 1, record.Result, lost.has_value());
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
  } else if (!record.UniqueId) {
    line.Cause = "no unique ID: the slot waits for its port to go away";
  }
  view_.Finished(slot, line);
  Live(slot, ended == ExitClass::Ok ? "ok" : "failed", {}, line.Serial,
       ended == ExitClass::Ok ? "" : line.Result + ": " + line.Cause);
  return {false, "", record.UniqueId};
}

std::string Station::LedgerProblem() const {
  if (options_.Ledger.empty()) return "";
  engine::pg::Address address;
  if (std::optional<engine::Failure> bad = engine::pg::ReadAddress(options_.Ledger, address)) {
    return bad->Cause;
  }
  engine::Failure failure;
  if (engine::pg::LedgerFor(address, failure) != nullptr) return "";
  return failure.Cause.empty() ? failure.Message : failure.Cause;
}

void Station::Live(std::size_t slot, const std::string& state, std::optional<int> progress,
                   std::optional<uint64_t> serial, const std::string& failure) {
  live_.Put({engine::pg::StationName(), options_.Slots[slot], state, progress, serial, failure});
}

// The unique ID of the board answering on `port`, if it tells one.
std::optional<std::string> Station::AskUniqueId(const std::string& port) {
  LoaderState probe;
  engine::Plan words = options_.Plan;
  if (!engine::SetPort(words, port)) return std::nullopt;
  // The probe changes no line: the first "-c" alone, without its reset sequence and its restart
  // (which would restart the board's application), RTS and DTR left as the port has them.
  engine::Plan plan;
  plan.Words = words.Words;
  for (const engine::Step& step : words.Steps) {
    if (const auto* connect = std::get_if<engine::ConnectStep>(&step.Action)) {
      engine::ConnectStep quietConnect = *connect;
      quietConnect.Options.Reset = engine::ConnectionOptions::ResetSequence::None;
      quietConnect.Options.KeepControlLines = true;
      plan.Steps.push_back(engine::Step{step.Index, quietConnect});
      break;
    }
  }
  NullHost quiet(self_);
  DeviceIdentity identity;
  if (IdentifyDevice(probe, quiet, plan, identity) != 0) {
    return std::nullopt;
  }
  return identity.UniqueId;
}

// Waits until the board on `port` has gone: the port is no longer there, a board with another
// unique ID answers on it, or the operator says so (Enter). A board that told no unique ID cannot
// be told from the next one: only the port going away or the operator ends the wait.
Station::Removal Station::WaitForRemoval(const std::string& port,
                                         const std::optional<std::string>& uniqueId) {
  const unsigned long releases = input_.Releases();
  Clock::time_point asked = Clock::now();
  while (!Ending()) {
    if (!PortPresent(port)) return Removal::Gone;
    if (input_.Releases() != releases) return Removal::OtherBoard;
    if (uniqueId && Clock::now() - asked >= kAskIdEvery) {
      const std::optional<std::string> answer = AskUniqueId(port);
      if (answer && *answer != *uniqueId) return Removal::OtherBoard;
      asked = Clock::now();
    }
    std::this_thread::sleep_for(kLookEvery);
  }
  return Removal::Ending;
}

// After a board: waits until it has gone for good. A port that goes away and comes back within
// the settle time (a USB adapter enumerated again, a server restarted) is asked for the unique ID
// before anything else: the same board stays done. False when the station is to end first.
bool Station::StayWhileOnSlot(std::size_t slot, std::string port, const BoardEnd& end) {
  for (;;) {
    const Removal removal = WaitForRemoval(port, end.UniqueId);
    if (removal == Removal::Ending) return false;
    // A port that has gone is no device of this slot's any more: its number may come to another
    // port (a pty, an adapter) that another slot or station uses. The lock is taken again when
    // the port is back.
    if (removal == Removal::Gone) locks_[slot]->Release();
    if (removal == Removal::OtherBoard || !end.UniqueId) return true;
    const Clock::time_point gone = Clock::now();
    bool same = false;
    while (!same && Clock::now() - gone < options_.Settle) {
      if (Ending()) return false;
      const std::string again = FindPort(slot);
      if (!again.empty() && PortPresent(again)) {
        const std::optional<std::string> answer = AskUniqueId(again);
        if (answer && *answer != *end.UniqueId) return true;
        if (answer) {
          same = true;
          port = again;
          break;
        }
      }
      std::this_thread::sleep_for(kLookEvery);
    }
    if (!same) return true;
  }
}

void Station::RunSlot(std::size_t slot) {
  LoaderState state;
  bool showWaiting = true;
  auto ledgerPause = std::chrono::seconds(1);
  std::string shownProblem;
  for (;;) {
    if (showWaiting) {
      view_.Waiting(slot, options_.Slots[slot]);
      Live(slot, "waiting");
    }
    std::string port;
    // A slot waiting for its board holds no lock: the port may have gone (a board that went
    // away, a ledger or port problem before the board started), and its name may come to a
    // device another slot, station or program uses.
    locks_[slot]->Release();
    if (!WaitForBoard(slot, port)) break;
    std::string problem;
    if (!OwnDevice(slot, port, problem)) {
      // Said once, then looked at again until it changes.
      if (problem != shownProblem) view_.PortProblem(slot, problem);
      shownProblem = problem;
      showWaiting = false;
      if (!SleepFor(kRetryPortAfter)) break;
      continue;
    }
    shownProblem.clear();
    const auto ending = [this] { return Ending(); };
    // A fixture with a presence line: the board is flashed once it is seated.
    if (options_.Presence != PresenceLine::None &&
        !WaitForPresence(port, options_.Presence, true, kPresenceSettle, ending)) {
      break;
    }
    if (!TakeBoard()) break;
    // A board is started only when its number can be taken and its record kept.
    BoardEnd end;
    end.LedgerDown = LedgerProblem();
    if (end.LedgerDown.empty()) end = FlashBoard(slot, state, port);
    if (!end.LedgerDown.empty()) {
      GiveBoardBack();
      view_.LedgerUnreachable(slot, end.LedgerDown);
      Live(slot, "ledger unreachable", {}, {}, end.LedgerDown);
      showWaiting = false;
      if (!SleepFor(ledgerPause)) break;
      ledgerPause = std::min<std::chrono::seconds>(ledgerPause * 2, kLedgerRetryAtMost);
      continue;
    }
    ledgerPause = std::chrono::seconds(1);
    if (end.PortProblem) {
      // No board was started: the slot tries again later and the others go on.
      GiveBoardBack();
      showWaiting = false;
      if (!SleepFor(kRetryPortAfter)) break;
      continue;
    }
    showWaiting = true;
    if (options_.Presence != PresenceLine::None) {
      if (!WaitForPresence(port, options_.Presence, false, kPresenceSettle, ending)) break;
      continue;
    }
    if (!StayWhileOnSlot(slot, port, end)) break;
  }
  locks_[slot]->Release();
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
                  "varnel-loader --station [--slot [NAME=]PORT]... [--boards N] [--settle SECONDS] "
                  "[--report FILE|URL] [--station-name NAME] [--then CMD] [--then-timeout S] "
                  "[--present LINE] [--save-job FILE] [--json] [--end-with-input] -c WORDS... "
                  "(without --pn; VARNEL_PORTS when no --slot), or --job FILE in place of the "
                  "slots, the report, the step and the words");
  }
  // Every slot's port through the setter of "--pn", before any slot starts: a port that no
  // line can be opened on is refused here, whichever slot names it.
  std::vector<std::string> words = {self};
  words.insert(words.end(), options.Words.begin(), options.Words.end());
  options.Plan = engine::Parse(words);
  for (std::size_t slot = 0; slot < options.Slots.size(); ++slot) {
    engine::Plan plan = options.Plan;
    if (!IsPortPattern(options.Slots[slot]) && !engine::SetPort(plan, options.Slots[slot])) {
      return Refuse(options.Slots[slot], "slot " + std::to_string(slot + 1) +
                                             " names no port number, device path or network port");
    }
  }
  const std::string shared = SharedPort(options.Slots);
  if (!shared.empty()) return Refuse(shared, "two slots name the same device");
  engine::Plan checked = options.Plan;  // each board's run checks its own copy again
  if (const std::optional<engine::Failure> failed = engine::Check(checked, self, nullptr)) {
    return ExitWith(*failed);
  }
  if (engine::pg::IsDatabaseUrl(options.Report)) {
    engine::pg::Address address;
    std::optional<engine::Failure> refused = engine::pg::ReadAddress(options.Report, address);
    if (!refused && !engine::pg::Client::Available()) {
      refused = engine::Failure{engine::Format(engine::msg::kLedgerUnusable, options.Report),
                                engine::pg::kNoClient, ExitClass::Usage};
    }
    if (refused) return ExitWith(*refused);
  }
  const std::string problem = options.Report.empty() || engine::pg::IsDatabaseUrl(options.Report)
                                  ? ""
                                  : RecordFileProblem(options.Report);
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

namespace {

// --job FILE among the station's options: the job read and checked whole, its options put where
// it stood and its words at the end. False with the exit status when it is refused.
bool ExpandJob(std::vector<std::string>& arguments, JobFile& job, int& status) {
  for (std::size_t i = 2; i + 1 < arguments.size() && arguments[i] != "-c"; ++i) {
    if (arguments[i] != "--job") continue;
    JobProblem problem;
    if (!ReadJobFile(arguments[i + 1], job, problem)) {
      status = ExitWith({"The job file cannot be used.", problem.Message, problem.Class});
      return false;
    }
    if (std::find(arguments.begin(), arguments.end(), "-c") != arguments.end()) {
      status = Refuse("-c", "the job file has the words");
      return false;
    }
    // The job's options where --job stood, its words after the other options.
    const std::vector<std::string> expanded = JobArguments(job);
    const auto words = std::find(expanded.begin(), expanded.end(), "-c");
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                    arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i), expanded.begin(), words);
    arguments.insert(arguments.end(), words, expanded.end());
    return true;
  }
  return true;
}

// --save-job FILE: the job of a command line that passed its checks, written whole.
int SaveJob(const StationOptions& options) {
  JobFile job;
  job.Name = platform::Utf8Of(platform::PathOf(options.SaveJob).stem());
  job.Words = options.Words;
  job.Report = options.Report;
  job.Then = options.Then.Command;
  job.ThenTimeout = options.ThenTimeoutText;
  for (std::size_t i = 0; i < options.Slots.size(); ++i) {
    const std::string name = options.Names[i].empty() ? std::to_string(i + 1) : options.Names[i];
    job.Slots.emplace_back(name, options.Slots[i]);
  }
  for (const std::string& image : ImagesOfWords(job.Words)) {
    const std::optional<std::string> digest = Sha256OfFile(image);
    if (!digest) {
      return ExitWith(
          {engine::Format(engine::msg::kCannotOpenFile, image), "", ExitClass::FileProblem});
    }
    job.Images.emplace_back(image, *digest);
  }
  std::ofstream out(platform::PathOf(options.SaveJob), std::ios::binary | std::ios::trunc);
  out << JobFileText(job);
  out.close();
  if (!out) {
    return ExitWith({engine::Format(engine::msg::kCannotOpenFile, options.SaveJob), "",
                     ExitClass::FileProblem});
  }
  std::fprintf(stderr, "Job written to %s.\n", EscapeControls(options.SaveJob).c_str());
  return 0;
}

}  // namespace

int RunStation(const std::vector<std::string>& given, const std::string& self,
               const std::string& argv0) {
  StationOptions options;
  std::vector<std::string> arguments = given;
  int status = 0;
  if (!ExpandJob(arguments, options.Job, status)) return status;
  const int refused = CheckStation(arguments, self, options);
  if (refused >= 0) return refused;
  if (!options.SaveJob.empty()) return SaveJob(options);
  if (!options.Name.empty()) engine::pg::SetStationName(options.Name);
  CatchStopRequests();
  const ViewKind kind = options.Json                   ? ViewKind::Json
                        : platform::StderrIsTerminal() ? ViewKind::Live
                                                       : ViewKind::Plain;
  StationView view(options.Json ? stdout : stderr, kind, options.Slots, options.Names);
  if (!options.Job.Name.empty()) view.Job(options.Job.Name, options.Job.Sha256);
  // Read until the process ends: the reading thread may still wait for a line then.
  static auto* input = new StationInput;
  // With --end-with-input the window that started the station holds the other end of its input:
  // when it has gone, so has the station's reason to go on.
  input->ReadFrom(
      stdin, [&view](bool paused) { view.Paused(paused); },
      options.EndWithInput ? std::function<void()>(AskStop) : std::function<void()>());
  Station station(options, self, argv0, view, *input);
  std::vector<std::thread> slots;
  for (std::size_t i = 0; i < options.Slots.size(); ++i) {
    slots.emplace_back([&station, i] { station.RunSlot(i); });
  }
  for (std::thread& slot : slots) slot.join();
  input->Forget();
  view.PrintTotals();
  return station.AnyFailed() ? 1 : 0;
}

}  // namespace varnel::cli
