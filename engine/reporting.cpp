// What the engine shows its host while it downloads and verifies.
#include <string>

#include "engine/run.h"

namespace varnel::engine {

void ShowDownloadStart(LoaderHost& host) {
  host.SetStatusText("Loading...");
  host.SetProgressRange(0, 100);
  host.SetProgressPos(0);
  host.ShowProgressBar();
  host.SetPercentText("0%");
  host.ShowPercentText();
}

// Each phase fills half of the bar, so verifying picks up at 50 where the download ended: index 1
// of 3 gives 16 in Download and 66 in Verify. `count` must not be 0, since it divides.
int ProgressPercent(Phase phase, int index, int count) {
  double share = static_cast<double>(index) / static_cast<double>(count) * 100.0 * 0.5;
  if (phase == Phase::Verify) share += 50.0;
  return static_cast<int>(share);  // toward zero
}

// Text and bar take the same truncated number, so they agree.
void ReportProgress(LoaderHost& host, Phase phase, int index, int count) {
  int percent = ProgressPercent(phase, index, count);
  host.SetPercentText(std::to_string(percent) + "%");
  host.SetProgressPos(percent);
  host.PumpOneEvent();
}

}  // namespace varnel::engine
