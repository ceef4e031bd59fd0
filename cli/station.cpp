// The production station: its options checked, the slots started in threads, the totals at the end.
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
#include "cli/station_options.h"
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

bool IsPortPattern(const std::string& port) {
  return !LooksLikeUrl(port) && port.find_first_of("*?[") != std::string::npos;
}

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
