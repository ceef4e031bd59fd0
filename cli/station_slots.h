// The station's slots: each runs in a thread of its own, waits for a board on its port, flashes
// it, and waits until it has gone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/live_slots.h"
#include "cli/station_input.h"
#include "cli/station_options.h"
#include "cli/station_view.h"
#include "cli/varnel_loader_host.h"
#include "engine/loader.h"
#include "engine/run_record.h"
#include "link/port_lock.h"

namespace varnel::cli {

using Clock = std::chrono::steady_clock;
// How often a slot looks for its board, and for a board it has flashed whether it is still there.
constexpr auto kLookEvery = std::chrono::milliseconds(300);
// How often a slot asks a board left on it for its unique ID (a port that never goes away: a
// network port, an adapter fixed to the slot).
constexpr auto kAskIdEvery = std::chrono::seconds(2);
// How long a fixture's presence line must stay as it is before the slot believes it.
constexpr auto kPresenceSettle = std::chrono::seconds(1);
// How long a slot whose port cannot be opened waits before it tries again.
constexpr auto kRetryPortAfter = std::chrono::seconds(3);
// A slot whose database ledger cannot be reached tries again after 1 s, then twice as long each
// time up to this.
constexpr auto kLedgerRetryAtMost = std::chrono::seconds(8);
// The live state of a slot goes to the database when the percentage has moved this far.
constexpr int kProgressStep = 5;

// How a board's run ended for its slot.
struct BoardEnd {
  bool PortProblem = false;  // the port could not be opened: no board was started
  std::string LedgerDown;    // the database ledger could not be reached: nothing was sent
  std::optional<std::string> UniqueId;
  bool Failed = false;  // the board's run failed: put back, it is flashed again
};

class Station {
 public:
  Station(StationOptions options, std::string self, std::string argv0, StationView& view,
          const StationInput& input)
      : options_(std::move(options)),
        self_(std::move(self)),
        argv0_(std::move(argv0)),
        view_(view),
        live_(options_.Ledger),
        input_(input),
        boardsLeft_(options_.Boards) {
    for (std::size_t i = 0; i < options_.Slots.size(); ++i) {
      locks_.push_back(std::make_unique<PortLock>());
    }
  }

  void RunSlot(std::size_t slot);
  bool AnyFailed() const { return failed_; }

 private:
  bool Ending() const;
  bool SleepFor(Clock::duration span) const;
  std::string FindPort(std::size_t slot);
  bool WaitForBoard(std::size_t slot, std::string& port);
  bool TakeBoard();
  void GiveBoardBack();
  bool OwnDevice(std::size_t slot, const std::string& port, std::string& problem);
  BoardEnd FlashBoard(std::size_t slot, LoaderState& state, const std::string& port);
  std::optional<Failure> Keep(const RunRecord& record);
  void RunThen(std::size_t slot, RunRecord& record, const std::string& port);
  std::optional<std::string> AskUniqueId(const std::string& port);
  enum class Removal { Gone, OtherBoard, Ending };
  Removal WaitForRemoval(const std::string& port, const std::optional<std::string>& uniqueId);
  bool StayWhileOnSlot(std::size_t slot, std::string port, const BoardEnd& end);
  // Why the station's database ledger cannot be reached from this slot's thread; empty when it
  // can (or the station has none).
  std::string LedgerProblem() const;
  void Live(std::size_t slot, const std::string& state, std::optional<int> progress = {},
            std::optional<uint64_t> serial = {}, const std::string& failure = "");

  const StationOptions options_;
  const std::string self_;
  const std::string argv0_;
  StationView& view_;
  LiveSlots live_;
  const StationInput& input_;
  mutable std::mutex mutex_;
  long boardsLeft_;                           // with --boards
  std::map<std::size_t, std::string> taken_;  // the device a pattern's slot found
  // The device each slot owns (SameDeviceKey) and the name it opened it by.
  std::map<std::size_t, std::pair<std::string, std::string>> owned_;
  std::vector<std::unique_ptr<PortLock>> locks_;  // each slot's lock of its port
  std::atomic<bool> failed_{false};
};

}  // namespace varnel::cli
