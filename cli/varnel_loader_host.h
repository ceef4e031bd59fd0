// The terminal as the engine's host: status texts and the percentage on stderr (one updating
// line on a terminal, plain lines otherwise), the time of each phase and the throughput at the end.
// Without a FILE (nullptr) it shows nothing and only times the phases.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/loader.h"

namespace varnel::cli {

class TerminalHost : public LoaderHost {
 public:
  TerminalHost(std::FILE* out, bool interactive, std::string executablePath, std::string argv0);

  void SetStatusText(const std::string& text) override;
  void SetPercentText(const std::string& text) override;
  void ShowPercentText() override;
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int position) override;
  void ShowProgressBar() override;
  void PumpOneEvent() override {}
  void ShowMessageBox(const std::string& text) override;
  std::string ExecutablePath() override { return executablePath_; }
  std::string Argv0() override { return argv0_; }
  void PieceDone(uint32_t bytes) override;
  void ShowWarning(const std::string& text) override;
  // Shows "Connecting..." and starts the first phase: a run refused by its check has none.
  void RunStarts() override;
  void StepEnded() override;

  // Ends the last phase (once; later calls do nothing).
  void Finish();
  // Finishes and prints the time of each phase and, after a run that `succeeded`, the effective
  // throughput and the bytes flashed. Nothing when the run never started.
  void PrintSummary(bool succeeded);

  struct PhaseTime {
    std::string Name;  // the status text without its dots ("Loading")
    double Seconds = 0;
    uint64_t Bytes = 0;
  };
  // The phases so far, and the seconds from the start to Finish (or to now).
  const std::vector<PhaseTime>& Phases() const { return phases_; }
  double TotalSeconds() const;
  // The phases under the record's names and the run's seconds, into `record`.
  void AddTimesTo(RunRecord& record) const;

 private:
  using Clock = std::chrono::steady_clock;
  void Draw();
  void EndLine();
  void ClosePhase();

  std::FILE* out_;
  bool interactive_;
  std::string executablePath_;
  std::string argv0_;
  std::string status_;
  std::string percent_;
  bool percentShown_ = false;
  bool lineOpen_ = false;
  Clock::time_point startedAt_;
  Clock::time_point phaseStarted_;
  uint64_t phaseBytes_ = 0;
  std::vector<PhaseTime> phases_;
  bool started_ = false;
  bool finished_ = false;
  Clock::time_point finishedAt_;
};

}  // namespace varnel::cli
