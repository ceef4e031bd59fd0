// The slots' live states for the line view, kept in the station's database ledger.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/ledger_pg.h"

namespace varnel::cli {

// The slots' live states for the line view, written to the database by a thread of their own
// (the latest state of each slot; a slot never waits for the database).
class LiveSlots {
 public:
  explicit LiveSlots(const std::string& url) {
    if (url.empty() || engine::pg::ReadAddress(url, address_)) return;
    thread_ = std::thread([this] { Loop(); });
  }
  ~LiveSlots() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  LiveSlots(const LiveSlots&) = delete;
  LiveSlots& operator=(const LiveSlots&) = delete;

  void Put(const engine::pg::SlotRow& row) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_[row.Slot] = row;
    }
    wake_.notify_all();
  }

 private:
  void Loop() {
    std::unique_ptr<engine::pg::Ledger> ledger;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty() && stop_) return;
      std::map<std::string, engine::pg::SlotRow> rows;
      rows.swap(pending_);
      lock.unlock();
      if (ledger && !ledger->Usable()) ledger.reset();
      engine::Failure failure;
      if (!ledger) ledger = engine::pg::Ledger::Open(address_, failure);
      bool written = ledger != nullptr;
      std::string error;
      for (const auto& [slot, row] : rows) {
        if (written) written = ledger->PutSlot(row, error);
      }
      lock.lock();
      if (!written) {
        // Kept for the next try, unless a newer state came meanwhile.
        for (auto& [slot, row] : rows) pending_.emplace(slot, row);
        if (stop_) return;
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
      }
    }
  }

  engine::pg::Address address_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<std::string, engine::pg::SlotRow> pending_;
  std::thread thread_;
};

}  // namespace varnel::cli
