// A slot's loop: a board found, flashed, and waited for until it has gone.
#include "cli/station_slots.h"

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

bool Station::Ending() const {
  if (StopAsked()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.Boards > 0 && boardsLeft_ <= 0;
}

// Sleeps `span` in looks; false when the station is to end.
bool Station::SleepFor(Clock::duration span) const {
  const Clock::time_point until = Clock::now() + span;
  while (!Ending()) {
    if (Clock::now() >= until) return true;
    std::this_thread::sleep_for(kLookEvery);
  }
  return false;
}

std::string Station::LedgerProblem() const {
  if (options_.Ledger.empty()) return "";
  engine::pg::Address address;
  if (std::optional<engine::Failure> bad = engine::pg::ReadAddress(options_.Ledger, address)) {
    return bad->Cause;
  }
  engine::Failure failure;
  if (engine::pg::LedgerFor(address, failure) != nullptr) return "";
  return failure.Cause.empty() ? failure.Message : failure.Cause;
}

void Station::Live(std::size_t slot, const std::string& state, std::optional<int> progress,
                   std::optional<uint64_t> serial, const std::string& failure) {
  live_.Put({engine::pg::StationName(), options_.Slots[slot], state, progress, serial, failure});
}

// The unique ID of the board answering on `port`, if it tells one.
std::optional<std::string> Station::AskUniqueId(const std::string& port) {
  LoaderState probe;
  engine::Plan words = options_.Plan;
  if (!engine::SetPort(words, port)) return std::nullopt;
  // The probe changes no line: the first "-c" alone, without its reset sequence and its restart
  // (which would restart the board's application), RTS and DTR left as the port has them.
  engine::Plan plan;
  plan.Words = words.Words;
  for (const engine::Step& step : words.Steps) {
    if (const auto* connect = std::get_if<engine::ConnectStep>(&step.Action)) {
      engine::ConnectStep quietConnect = *connect;
      quietConnect.Options.Reset = engine::ConnectionOptions::ResetSequence::None;
      quietConnect.Options.KeepControlLines = true;
      plan.Steps.push_back(engine::Step{step.Index, quietConnect});
      break;
    }
  }
  NullHost quiet(self_);
  DeviceIdentity identity;
  if (IdentifyDevice(probe, quiet, plan, identity) != 0) {
    return std::nullopt;
  }
  return identity.UniqueId;
}

// Waits until the board on `port` has gone: the port is no longer there, a board with another
// unique ID answers on it, or the operator says so (Enter). A board that told no unique ID cannot
// be told from the next one: only the port going away or the operator ends the wait.
Station::Removal Station::WaitForRemoval(const std::string& port,
                                         const std::optional<std::string>& uniqueId) {
  const unsigned long releases = input_.Releases();
  Clock::time_point asked = Clock::now();
  while (!Ending()) {
    if (!PortPresent(port)) return Removal::Gone;
    if (input_.Releases() != releases) return Removal::OtherBoard;
    if (uniqueId && Clock::now() - asked >= kAskIdEvery) {
      const std::optional<std::string> answer = AskUniqueId(port);
      if (answer && *answer != *uniqueId) return Removal::OtherBoard;
      asked = Clock::now();
    }
    std::this_thread::sleep_for(kLookEvery);
  }
  return Removal::Ending;
}

// After a board: waits until it has gone for good. A port that goes away and comes back within
// the settle time (a USB adapter enumerated again, a server restarted) is asked for the unique ID
// before anything else: the same board stays done. A board whose run failed is flashed again once
// it has been taken off, however soon it is back (an operator seating it again to retry). False
// when the station is to end first.
bool Station::StayWhileOnSlot(std::size_t slot, std::string port, const BoardEnd& end) {
  for (;;) {
    const Removal removal = WaitForRemoval(port, end.UniqueId);
    if (removal == Removal::Ending) return false;
    // A port that has gone is no device of this slot's any more: its number may come to another
    // port (a pty, an adapter) that another slot or station uses. The lock is taken again when
    // the port is back.
    if (removal == Removal::Gone) locks_[slot]->Release();
    if (removal == Removal::OtherBoard || !end.UniqueId || end.Failed) return true;
    const Clock::time_point gone = Clock::now();
    bool same = false;
    while (!same && Clock::now() - gone < options_.Settle) {
      if (Ending()) return false;
      const std::string again = FindPort(slot);
      if (!again.empty() && PortPresent(again)) {
        const std::optional<std::string> answer = AskUniqueId(again);
        if (answer && *answer != *end.UniqueId) return true;
        if (answer) {
          same = true;
          port = again;
          break;
        }
      }
      std::this_thread::sleep_for(kLookEvery);
    }
    if (!same) return true;
  }
}

void Station::RunSlot(std::size_t slot) {
  LoaderState state;
  bool showWaiting = true;
  auto ledgerPause = std::chrono::seconds(1);
  std::string shownProblem;
  for (;;) {
    if (showWaiting) {
      view_.Waiting(slot, options_.Slots[slot]);
      Live(slot, "waiting");
    }
    std::string port;
    // A slot waiting for its board holds no lock: the port may have gone (a board that went
    // away, a ledger or port problem before the board started), and its name may come to a
    // device another slot, station or program uses.
    locks_[slot]->Release();
    if (!WaitForBoard(slot, port)) break;
    std::string problem;
    if (!OwnDevice(slot, port, problem)) {
      // Said once, then looked at again until it changes.
      if (problem != shownProblem) view_.PortProblem(slot, problem);
      shownProblem = problem;
      showWaiting = false;
      if (!SleepFor(kRetryPortAfter)) break;
      continue;
    }
    shownProblem.clear();
    const auto ending = [this] { return Ending(); };
    // A fixture with a presence line: the board is flashed once it is seated.
    if (options_.Presence != PresenceLine::None &&
        !WaitForPresence(port, options_.Presence, true, kPresenceSettle, ending)) {
      break;
    }
    if (!TakeBoard()) break;
    // A board is started only when its number can be taken and its record kept.
    BoardEnd end;
    end.LedgerDown = LedgerProblem();
    if (end.LedgerDown.empty()) end = FlashBoard(slot, state, port);
    if (!end.LedgerDown.empty()) {
      GiveBoardBack();
      view_.LedgerUnreachable(slot, end.LedgerDown);
      Live(slot, "ledger unreachable", {}, {}, end.LedgerDown);
      showWaiting = false;
      if (!SleepFor(ledgerPause)) break;
      ledgerPause = std::min<std::chrono::seconds>(ledgerPause * 2, kLedgerRetryAtMost);
      continue;
    }
    ledgerPause = std::chrono::seconds(1);
    if (end.PortProblem) {
      // No board was started: the slot tries again later and the others go on.
      GiveBoardBack();
      showWaiting = false;
      if (!SleepFor(kRetryPortAfter)) break;
      continue;
    }
    showWaiting = true;
    if (options_.Presence != PresenceLine::None) {
      if (!WaitForPresence(port, options_.Presence, false, kPresenceSettle, ending)) break;
      continue;
    }
    if (!StayWhileOnSlot(slot, port, end)) break;
  }
  locks_[slot]->Release();
}

}  // namespace varnel::cli
