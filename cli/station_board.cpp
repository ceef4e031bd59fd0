// One board's run on a slot: the flash, its record kept, the step after it.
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
#include "cli/station.h"
#include "cli/station_input.h"
#include "cli/station_slots.h"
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

}  // namespace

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
  // No number was taken because the ledger cannot be reached (nothing was erased or written):
  // the board waits for it.
  if ((!record.Stamp || !record.Stamp->Taken) && record.Result.Class == ExitClass::FileProblem) {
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
  return {false, "", record.UniqueId, ended != ExitClass::Ok};
}

}  // namespace varnel::cli
