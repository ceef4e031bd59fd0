#include "app/load_workflow.h"

#include <string>

#include "engine/run.h"

namespace varnel {

std::string RemoveCom(std::string text) {
  static const std::string kCom = "COM";
  // The search resumes where the text was cut, so "COMCOM3" becomes "3".
  for (std::size_t at = text.find(kCom); at != std::string::npos; at = text.find(kCom, at)) {
    text.erase(at, kCom.size());
  }
  return text;
}

std::string DialogCause(std::string cause) {
  // A dialog has no option words to add: the way out of a protection is the terminal program.
  static const struct {
    std::string Terminal;
    std::string Dialog;
  } kWaysOut[] = {
      {engine::kReadProtectionWayOut,
       "read protection is on; remove it with varnel-loader -p --drp, which erases the flash"},
      {engine::kWriteProtectionWayOut, "remove the protection with varnel-loader -p --dwp"},
  };
  for (const auto& way : kWaysOut) {
    const std::size_t at = cause.find(way.Terminal);
    if (at != std::string::npos) cause.replace(at, way.Terminal.size(), way.Dialog);
  }
  return cause;
}

MessageBoxRequest ResultMessage(const RunResult& run) {
  if (run.Result == 0) {
    return {kLoadCaption, "Load completed successfully.", MessageIcon::Information};
  }
  if (run.LastErrorText.empty()) {
    return {kLoadCaption, "An unknown error occurred.", MessageIcon::Error};
  }
  return {kLoadCaption, "Error: " + run.LastErrorText, MessageIcon::Error,
          DialogCause(run.LastErrorDetail)};
}

namespace {

// Clears the running flag however the run ends.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

LoadOutcome LoadWorkflow::OnLoadClicked(LoadView& view, LoaderHost& host) {
  if (running_) {
    return LoadOutcome::AlreadyRunning;
  }
  const std::string selected = view.SelectedPortText();
  if (selected == kNoPortsItem) {
    view.ShowMessage(
        {kLoadCaption, "No serial ports are detected on this computer.", MessageIcon::Information});
    return LoadOutcome::NoPorts;
  }
  const std::string portText = view.SelectedPortValue();
  const std::string fileText = view.FileNameText();
  if (fileText.empty()) {
    view.ShowMessage(
        {kLoadCaption, "Please select a file name to load.", MessageIcon::Information});
    return LoadOutcome::NoFileName;
  }

  view.SetWaitCursor(true);
  std::vector<std::string> words = BuildLoadCommand(portText, fileText);
  // Only word 0 is replaced; the port and file words stay as built.
  if (const std::string self = view.ProgramPath(); !self.empty()) words[0] = self;
  view.ShowStatusText("Connecting...");
  RunResult run;
  {
    // The inner scope clears the flag before the result box opens, even if the runner throws.
    RunningFlag flag(running_);
    // Without a runner the click counts as a failed run with no error text.
    run = runner_ ? runner_(host, words) : RunResult{1, ""};
  }
  view.HideRunControls();
  view.SetWaitCursor(false);
  view.ShowMessage(ResultMessage(run));
  return run.Result == 0 ? LoadOutcome::Succeeded : LoadOutcome::Failed;
}

}  // namespace varnel
