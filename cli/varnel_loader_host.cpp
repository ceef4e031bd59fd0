// The terminal host of varnel-loader.
#include "cli/varnel_loader_host.h"

#include <utility>

#include "common/terminal_text.h"

namespace varnel::cli {

// Shows the run's status on the terminal and cuts the same run into timed phases. Each change of
// status closes the phase that ran under the old text, and PieceDone adds its bytes to whichever
// phase is open. RunStarts has to come first, because until then no phase is recorded. Finish
// closes the last phase and fixes the end time, and AddTimesTo and PrintSummary then read the
// collected list.
TerminalHost::TerminalHost(std::FILE* out, bool interactive, std::string executablePath,
                           std::string argv0)
    : out_(out),
      interactive_(interactive),
      executablePath_(std::move(executablePath)),
      argv0_(std::move(argv0)),
      startedAt_(Clock::now()),
      phaseStarted_(startedAt_) {}

void TerminalHost::RunStarts() {
  if (started_) return;
  started_ = true;
  // Restarts the clock set by the constructor, so time spent before the run counts in no phase.
  startedAt_ = Clock::now();
  phaseStarted_ = startedAt_;
  // The dialog shows this once the run begins; the terminal does the same.
  status_ = "Connecting...";
  Draw();
}

void TerminalHost::StepEnded() {
  if (!started_) return;
  ClosePhase();
  status_ = "Finishing";
  // SetPercentText ignores a repeated text, so clearing it lets the next step begin with the same
  // percentage.
  percent_.clear();
}

// Names the phase from status_, so callers must change status_ only afterwards: "Loading..." is
// stored as "Loading". One clock reading both ends this phase and begins the next, which leaves no
// gap between them.
void TerminalHost::ClosePhase() {
  if (!started_) return;
  auto now = Clock::now();
  double seconds = std::chrono::duration<double>(now - phaseStarted_).count();
  std::string name = status_;
  while (!name.empty() && name.back() == '.') name.pop_back();
  phases_.push_back({name, seconds, phaseBytes_});
  phaseStarted_ = now;
  phaseBytes_ = 0;
}

void TerminalHost::SetStatusText(const std::string& text) {
  if (text == status_) return;  // "-e" shows its status once per option word it examines
  ClosePhase();
  status_ = text;
  Draw();
}

void TerminalHost::SetPercentText(const std::string& text) {
  if (text == percent_) return;
  percent_ = text;
  if (percentShown_) Draw();
  // The end of a verification: what follows (control lines, pauses) is not part of it.
  if (text == "100%") {
    // A repeated "100%" returns at the top, so it cannot close a second phase here.
    ClosePhase();
    status_ = "Finishing";
  }
}

void TerminalHost::ShowPercentText() {
  if (percentShown_) return;
  percentShown_ = true;
  Draw();
}

void TerminalHost::SetProgressRange(int, int) {}
void TerminalHost::SetProgressPos(int) {}
void TerminalHost::ShowProgressBar() {}

void TerminalHost::PieceDone(uint32_t bytes) {
  phaseBytes_ += bytes;
}

void TerminalHost::Draw() {
  if (out_ == nullptr) return;
  // The status may name a file or a map: no control character of theirs reaches the terminal.
  std::string line = EscapeControls(status_);
  if (percentShown_ && !percent_.empty()) {
    line += ' ';
    line += EscapeControls(percent_);
  }
  if (interactive_) {
    // Returns to column one and erases the old text, so a shorter status leaves no remains. The
    // line stays open until EndLine.
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    lineOpen_ = true;
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
  }
  std::fflush(out_);
}

// Needs no null test of out_, since lineOpen_ is set only in Draw, after its own test.
void TerminalHost::EndLine() {
  if (lineOpen_) {
    std::fputc('\n', out_);
    lineOpen_ = false;
  }
}

void TerminalHost::ShowMessageBox(const std::string& text) {
  if (out_ == nullptr) return;
  EndLine();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void TerminalHost::ShowWarning(const std::string& text) {
  if (out_ == nullptr) return;
  EndLine();
  std::fprintf(out_, "Warning: %s\n", text.c_str());
  std::fflush(out_);
  if (interactive_) Draw();  // the status line again, below the warning
}

void TerminalHost::Finish() {
  if (finished_) return;
  ClosePhase();
  EndLine();
  finished_ = true;
  finishedAt_ = Clock::now();
}

namespace {

// The record's name of a phase from the status text it ran under.
std::string PhaseName(const std::string& status) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"Connecting", "connect"}, {"Erasing", "erase"},    {"Loading", "download"},
      {"Verifying", "verify"},   {"Uploading", "upload"}, {"Stamping", "stamp"},
      {"Finishing", "finish"}};
  for (const auto& [text, name] : kNames) {
    // Only an exact match is renamed; a status with a file name in it passes through unchanged.
    if (status == text) return name;
  }
  return status;
}

}  // namespace

void TerminalHost::AddTimesTo(RunRecord& record) const {
  for (const auto& phase : phases_) {
    // A "Finishing" phase this short would print as 0.000 s; it arises when StepEnded directly
    // follows "100%".
    if (phase.Name == "Finishing" && phase.Seconds < 0.0005) continue;
    record.Phases.push_back({PhaseName(phase.Name), phase.Seconds, phase.Bytes});
  }
  record.Seconds = TotalSeconds();
}

double TerminalHost::TotalSeconds() const {
  return std::chrono::duration<double>((finished_ ? finishedAt_ : Clock::now()) - startedAt_)
      .count();
}

void TerminalHost::PrintSummary(bool succeeded) {
  Finish();
  if (!started_) return;
  if (out_ == nullptr) return;
  const double total = TotalSeconds();
  uint64_t bytes = 0;
  for (const PhaseTime& phase : phases_) {
    if (phase.Name == "Finishing" && phase.Seconds < 0.0005) continue;
    std::fprintf(out_, "  %-12s %8.3f s", phase.Name.c_str(), phase.Seconds);
    if (phase.Bytes > 0 && phase.Seconds > 0) {
      std::fprintf(out_, "  %llu bytes, %.1f KB/s", static_cast<unsigned long long>(phase.Bytes),
                   static_cast<double>(phase.Bytes) / 1024.0 / phase.Seconds);
    }
    std::fputc('\n', out_);
    if (phase.Name == "Loading") bytes = phase.Bytes;
  }
  std::fprintf(out_, "  %-12s %8.3f s", "Total", total);
  // Divides by the whole run, not the loading time: 51200 bytes loaded in 2 s of a 5 s run give
  // 25.0 KB/s on the phase line but 10.0 KB/s here.
  if (succeeded && bytes > 0 && total > 0) {
    std::fprintf(out_, "  effective throughput %.1f KB/s (%llu bytes flashed)",
                 static_cast<double>(bytes) / 1024.0 / total,
                 static_cast<unsigned long long>(bytes));
  }
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace varnel::cli
