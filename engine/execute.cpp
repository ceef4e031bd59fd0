// RunLoader: the vector parsed into a plan, the plan checked whole, then run step by step on the
// device by one interpreter; and how a run ends.
#include <string>
#include <utility>

#include "common/platform.h"
#include "engine/messages.h"
#include "engine/plan.h"
#include "engine/production.h"
#include "engine/run.h"

namespace varnel {
namespace engine {

Outcome Run::Fail(const Failure& failure) {
  State.LastError = failure;
  return Outcome::Fail;
}

Outcome Run::Fail(ExitClass exitClass, const std::string& message, const std::string& cause) {
  return Fail(Failure{message, cause, exitClass});
}

Outcome Run::Fail(ExitClass exitClass, const std::string& message, const LinkResult& result) {
  // A device that said nothing in time tells nothing about protection, an erase or a write.
  const FailureKind kind = result.Cause().Kind;
  if (kind == FailureKind::TimedOut && exitClass != ExitClass::PortNotOpened) {
    exitClass = ExitClass::NoAnswer;
  }
  return Fail(exitClass, message, result.CauseText());
}

std::optional<Outcome> StopIfSignalled(Run& run) {
  const int signalNumber = platform::EndingSignal();
  if (signalNumber == 0) return std::nullopt;
  return run.Fail(ExitClass::Interrupted, Format(msg::kInterrupted, std::to_string(signalNumber)));
}

std::optional<Outcome> Check(Run& run, const LinkResult& result, ExitClass exitClass,
                             const std::string& message) {
  if (result.Succeeded()) return std::nullopt;
  return run.Fail(exitClass, message, result);
}

namespace {

// One step, and the facts of the run record it leaves.
class Interpreter {
 public:
  explicit Interpreter(Run& run) : run_(run) {}

  Outcome operator()(const ConnectStep& step) {
    Outcome left = Outcome::Continue;
    LeaveFlasher(run_, left);
    if (left != Outcome::Continue) return left;
    const Outcome outcome = ConnectPort(run_, step);
    RecordPort(run_);
    return outcome;
  }
  Outcome operator()(const LineStep& step) {
    // The line changes reset the board: the RAM flasher hands it back to the ROM bootloader
    // first.
    Outcome left = Outcome::Continue;
    LeaveFlasher(run_, left);
    if (left != Outcome::Continue) return left;
    return DriveLine(run_, step);
  }
  Outcome operator()(const IdentifyStep& step) {
    if (const Outcome back = BackToBootloader(run_); back != Outcome::Continue) return back;
    const Outcome outcome = IdentifyTarget(run_, step);
    if (outcome != Outcome::Continue) return outcome;
    RecordDevice(run_, step);
    return NumberForBoard(run_);
  }
  Outcome operator()(const EraseStep& step) { return EraseFlash(run_, step); }
  Outcome operator()(const UploadStep& step) { return UploadFlash(run_, step); }
  Outcome operator()(const DownloadStep& step) {
    const Outcome outcome = DownloadFile(run_, step);
    RecordImage(run_, step);
    return outcome;
  }
  Outcome operator()(const CompareStep& step) { return CompareImage(run_, step); }
  Outcome operator()(const OptionGetStep& step) { return Rom(SaveOptionBytes, step); }
  Outcome operator()(const OptionFileStep& step) { return Rom(WriteOptionFile, step); }
  Outcome operator()(const OptionValuesStep& step) { return Rom(WriteOptionValues, step); }
  Outcome operator()(const ProtectStep& step) {
    if (const Outcome back = BackToBootloader(run_); back != Outcome::Continue) return back;
    const Outcome outcome = ChangeProtection(run_, step);
    if (outcome == Outcome::Continue) RecordProtection(run_, step);
    return outcome;
  }
  Outcome operator()(const GoStep& step) { return Rom(GoTo, step); }
  Outcome operator()(const StampStep& step) { return Rom(StampSerial, step); }
  Outcome operator()(const FlasherStep& step) { return StartFlasher(run_, step); }
  Outcome operator()(const SurveyStep& step) { return SurveyTarget(run_, step); }

 private:
  // A step of the ROM bootloader: with the RAM flasher running, the board goes back first.
  template <typename StepType>
  Outcome Rom(Outcome (*work)(Run&, const StepType&), const StepType& step) {
    if (const Outcome back = BackToBootloader(run_); back != Outcome::Continue) return back;
    return work(run_, step);
  }

  Run& run_;
};

}  // namespace

Outcome Execute(Run& run) {
  Interpreter interpreter(run);
  for (run.StepNumber = 0; run.StepNumber < run.Plan.Steps.size(); ++run.StepNumber) {
    // A signal stops the run between steps (and the long steps between blocks).
    if (const std::optional<Outcome> stopped = StopIfSignalled(run)) return *stopped;
    const Outcome outcome = std::visit(interpreter, run.Plan.Steps[run.StepNumber].Action);
    if (outcome != Outcome::Continue) return outcome;
  }
  return Outcome::Continue;
}

}  // namespace engine

namespace {

// Closes the port when it is open; a run that ends closes the port it used.
void CloseIfOpen(LoaderState& state) {
  if (state.Link.SerialPort.IsOpen != 0) (void)state.Link.ClosePort();
}

}  // namespace

int RunLoader(LoaderState& state, LoaderHost& host, const std::vector<std::string>& words) {
  if (state.Running) return 1;  // a run started from inside a run's event dispatch
  if (words.size() < 2) {       // nothing but the program name: nothing to do
    state.LastError = Failure::None();
    return 0;
  }
  return RunPlan(state, host, engine::Parse(words));
}

int RunPlan(LoaderState& state, LoaderHost& host, engine::Plan plan) {
  if (state.Running) return 1;  // a run started from inside a run's event dispatch
  state.LastError = Failure::None();
  if (plan.Words.size() < 2 && plan.Steps.empty()) return 0;
  state.Running = true;
  // A port that an earlier run left open (a routine that did not verify) may not be the one this
  // run names: it is closed, and this run's "-c" opens its own.
  CloseIfOpen(state);

  // Every value, map and file is checked, and the files a download writes are read, before
  // anything is sent.
  plan.ExpectedImageSha256 = state.ExpectedImageSha256;
  const std::string program = plan.Words.empty() ? std::string() : plan.Words[0];
  if (const std::optional<engine::Failure> failed =
          engine::Check(plan, program, state.Maps.CurrentDeviceMap.get())) {
    state.LastError = *failed;
    state.Running = false;
    return 1;
  }

  engine::Run run(state, host, plan);
  engine::Outcome outcome = engine::BeginRun(run);
  // From here on the device is touched; a counter refused by BeginRun has sent nothing.
  if (outcome == engine::Outcome::Continue) {
    host.RunStarts();
    outcome = engine::Execute(run);
  }
  // The RAM flasher hands the board back to the ROM bootloader, whatever the outcome.
  engine::LeaveFlasher(run, outcome);
  // A step a signal cut short fails as it saw it; the run was stopped, and says so.
  const int signalNumber = platform::EndingSignal();
  if (outcome != engine::Outcome::Continue && signalNumber != 0 &&
      state.LastError.Class != ExitClass::Interrupted) {
    state.LastError = {engine::Format(engine::msg::kInterrupted, std::to_string(signalNumber)),
                       "the step under way ended with: " + state.LastError.Message,
                       ExitClass::Interrupted};
  }
  engine::FinishRun(run, outcome);
  state.Running = false;
  switch (outcome) {
    case engine::Outcome::Continue:
      CloseIfOpen(state);
      return 0;
    case engine::Outcome::Fail:
      CloseIfOpen(state);
      return 1;
    case engine::Outcome::FailPortOpen:
      return 1;
    case engine::Outcome::RoutineUnloadable:
      return -1;
  }
  return 1;
}

}  // namespace varnel
