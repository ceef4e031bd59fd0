// The Load workflow of the dialog, free of any toolkit: the checks of the two inputs, the fixed
// 30-word command vector, the run of the loader engine and the result box.
//
// The dialog supplies a LoadView (its controls, cursor and message boxes) and a LoaderRunner (the
// engine entry bound to the process's LoaderState); tests supply fakes of both.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/load_command.h"
#include "engine/loader.h"

namespace varnel {

// Removes every occurrence of "COM" (exact, case counting).
std::string RemoveCom(std::string text);

enum class MessageIcon { Information, Warning, Error };

// One message box: caption, text, the icon; always a single OK button. A detail, when there is
// one, stands under the text (the box's informative text); the text stays as it is.
struct MessageBoxRequest {
  std::string Caption;
  std::string Text;
  MessageIcon Icon = MessageIcon::Information;
  std::string Detail = {};
  bool operator==(const MessageBoxRequest&) const = default;
};

// What the workflow needs of the dialog.
class LoadView {
 public:
  virtual ~LoadView() = default;
  virtual std::string SelectedPortText() = 0;  // the selected item's text; "" for an empty list
  // What the selected item hands to "--pn": by default its text without "COM".
  virtual std::string SelectedPortValue() { return RemoveCom(SelectedPortText()); }
  virtual std::string FileNameText() = 0;  // the file name box (1002)
  // The program's own file, word 0 of the vector: the engine looks for Map/ beside it, wherever
  // the program was started from. Empty: the vector keeps its word "load" (the current folder).
  virtual std::string ProgramPath() { return ""; }
  virtual void SetWaitCursor(bool wait) = 0;  // true: the wait cursor, false: the arrow
  virtual void ShowStatusText(const std::string& text) = 0;  // set 1004, show it, repaint at once
  virtual void HideRunControls() = 0;                        // hide 1004, 1005 and 1007
  virtual void ShowMessage(const MessageBoxRequest& request) = 0;
};

// The outcome of one engine run: RunLoader's result and the engine's LastErrorText after it.
struct RunResult {
  int Result = 1;
  std::string LastErrorText;
  std::string LastErrorDetail = {};
};

// Runs the engine on a command vector, reporting through the host.
using LoaderRunner =
    std::function<RunResult(LoaderHost& host, const std::vector<std::string>& words)>;

inline constexpr const char* kLoadCaption = "Load";
inline constexpr const char* kNoPortsItem = "No Ports";
// The engine's cause as the dialog shows it: a way out that the terminal names by option words
// ("-p --drp removes it") is said as the program a dialog user runs; the rest stays as it is.
std::string DialogCause(std::string cause);
// The result box for a finished run: the message as the engine said it, the dialog's cause.
MessageBoxRequest ResultMessage(const RunResult& run);

enum class LoadOutcome {
  NoPorts,         // the "No Ports" box, nothing else
  NoFileName,      // the empty-file box, nothing else
  AlreadyRunning,  // a run is under way; this click starts nothing
  Succeeded,
  Failed,
};

class LoadWorkflow {
 public:
  // The engine checks the vector's values, map and files itself before it touches the device.
  explicit LoadWorkflow(LoaderRunner runner) : runner_(std::move(runner)) {}

  // The Load button's handler. A click that arrives while a run is under way (let through by the
  // engine between blocks) is ignored: one run at a time.
  LoadOutcome OnLoadClicked(LoadView& view, LoaderHost& host);

  bool Running() const { return running_; }

 private:
  LoaderRunner runner_;
  bool running_ = false;
};

}  // namespace varnel
