// The slots' devices: the port each slot finds, the boards it may take, the device it owns.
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

}  // namespace varnel::cli
