// The check a front end may run before it shows anything: the run's own walk in its dry mode,
// on a state of its own, so nothing of the process's state changes and nothing is sent.
#include "engine/run.h"

namespace varnel {
namespace {

// A host that shows nothing: the dry walk reports nothing while it works.
class SilentHost final : public LoaderHost {
 public:
  explicit SilentHost(std::string self) : self_(std::move(self)) {}
  void SetStatusText(const std::string&) override {}
  void SetPercentText(const std::string&) override {}
  void ShowPercentText() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void ShowProgressBar() override {}
  void PumpOneEvent() override {}
  void ShowMessageBox(const std::string&) override {}
  std::string ExecutablePath() override { return self_; }
  std::string Argv0() override { return self_; }
  void Pause(unsigned) override {}

 private:
  std::string self_;
};

}  // namespace

bool CheckRunFiles(const std::vector<std::string>& words, FileCheckFailure& failure) {
  if (words.size() < 2) return true;
  LoaderState state;
  SilentHost host(words[0]);
  engine::Run check(state, host, words);
  check.Dry = true;
  const engine::Outcome outcome = engine::Walk(check);
  if (outcome == engine::Outcome::Continue || outcome == engine::Outcome::EndOfRun) return true;
  failure.Message = state.LastErrorText;
  failure.Detail = state.LastErrorDetail;
  return false;
}

}  // namespace varnel
