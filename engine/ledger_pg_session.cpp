// The process's side of the database ledger: its lease, its connections, its retries.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/platform.h"
#include "engine/ledger_pg.h"

namespace varnel::engine::pg {
namespace {

std::mutex& NameMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& Name() {
  static std::string name;
  return name;
}

const std::string& LeaseName() {
  static const std::string kLease =
      StationName() + ":" + std::to_string(platform::ProcessId()) + ":" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  return kLease;
}

// Renews the process's lease on every counter it has taken from, each second, on its own
// connections, until the process ends.
class LeaseKeeper {
 public:
  ~LeaseKeeper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Add(const Address& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!urls_.emplace(address.Url, address).second) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }

 private:
  void Loop() {
    std::map<std::string, std::unique_ptr<Ledger>> ledgers;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      const std::map<std::string, Address> urls = urls_;
      lock.unlock();
      for (const auto& [url, address] : urls) {
        std::unique_ptr<Ledger>& ledger = ledgers[url];
        if (ledger && !ledger->Usable()) ledger.reset();
        Failure failure;
        if (!ledger) ledger = Ledger::Open(address, failure);
        std::string error;
        if (ledger) ledger->Renew(LeaseName(), error);
      }
      lock.lock();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<std::string, Address> urls_;
  std::thread thread_;
};

LeaseKeeper& Keeper() {
  static LeaseKeeper keeper;
  return keeper;
}

// When this process last resolved each counter's expired entries.
std::map<std::string, std::chrono::steady_clock::time_point>& Resolved() {
  static std::map<std::string, std::chrono::steady_clock::time_point> resolved;
  return resolved;
}
constexpr auto kResolveEvery = std::chrono::seconds(5);

std::string BeforeQuery(const std::string& url) {
  return url.substr(0, url.find('?'));
}

}  // namespace

void SetStationName(const std::string& name) {
  std::lock_guard<std::mutex> lock(NameMutex());
  Name() = name;
}

std::string StationName() {
  std::lock_guard<std::mutex> lock(NameMutex());
  if (Name().empty()) Name() = platform::HostName().empty() ? "station" : platform::HostName();
  return Name();
}

Holder HolderFor(const std::string& slot) {
  return {LeaseName(), StationName(), slot};
}

Ledger* LedgerFor(const Address& address, Failure& failure) {
  thread_local std::map<std::string, std::unique_ptr<Ledger>> ledgers;
  std::unique_ptr<Ledger>& ledger = ledgers[address.Url];
  if (ledger && !ledger->Usable()) ledger.reset();
  if (!ledger) ledger = Ledger::Open(address, failure);
  if (!ledger) return nullptr;
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(NameMutex());
    const auto now = std::chrono::steady_clock::now();
    auto [last, first] = Resolved().emplace(address.Url, now);
    due = first || now - last->second >= kResolveEvery;
    if (due) last->second = now;
  }
  if (due) {
    long freed = 0, spent = 0;
    std::string error;
    ledger->Resolve(freed, spent, error);
  }
  return ledger.get();
}

void KeepLease(const Address& address) {
  Keeper().Add(address);
}

bool ConcludeNumber(const Address& address, const Holder& holder, uint64_t number, Final end,
                    const std::string& board, const std::string& reason, const RecordRow* record,
                    std::string& error) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kConcludeSeconds);
  auto pause = std::chrono::milliseconds(250);
  for (;;) {
    Failure failure;
    Ledger* ledger = LedgerFor(address, failure);
    if (ledger != nullptr) {
      if (ledger->Conclude(holder, number, end, board, reason, record, error)) return true;
      // The server answered with an error: trying again gives the same answer.
      if (ledger->Usable()) return false;
    } else {
      error = failure.Cause;
    }
    if (std::chrono::steady_clock::now() + pause > until) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(4000));
  }
}

bool SameDatabase(const std::string& a, const std::string& b) {
  return BeforeQuery(a) == BeforeQuery(b);
}

bool KeepRecord(const std::string& reportUrl, const RunRecord& record, const std::string& json,
                std::string& error) {
  RecordRow row;
  row.Station = StationName();
  row.Slot = record.PortPath;
  row.Board = record.UniqueId.value_or("");
  // A run that got no number from its counter has none in its row.
  if (record.Stamp && (record.Stamp->Taken || record.Stamp->CounterFile.empty())) {
    row.Number = record.Stamp->Value;
  }
  row.Result = ExitClassName(record.Result.Class);
  row.Class = static_cast<int>(record.Result.Class);
  row.Cause = record.Result.Cause.empty() ? record.Result.Message : record.Result.Cause;
  if (record.Image) row.ImageSha256 = record.Image->Sha256;
  row.StartTime = record.StartTime;
  row.EndTime = record.EndTime;
  nlohmann::json tags = nlohmann::json::object();
  for (const auto& [key, value] : record.Tags) tags[key] = value;
  row.TagsJson = tags.dump();
  row.Json = json;
  Address report;
  if (std::optional<Failure> bad = ReadAddress(reportUrl, report)) {
    error = bad->Cause;
    return false;
  }
  const StampRecord* stamp = record.Stamp ? &*record.Stamp : nullptr;
  if (stamp != nullptr && stamp->Pending) {
    Address counter;
    ReadAddress(stamp->CounterFile, counter);
    const Final end = stamp->Sent ? Final::Spent : Final::Free;
    const Holder holder = HolderFor(record.PortPath);
    if (SameDatabase(counter.Url, report.Url)) {
      return ConcludeNumber(counter, holder, stamp->Value, end, row.Board, "", &row, error);
    }
    if (!ConcludeNumber(counter, holder, stamp->Value, end, row.Board, "", nullptr, error)) {
      return false;
    }
  }
  row.Number.reset();  // a number of another database is only in the JSON
  if (stamp != nullptr && stamp->Taken && IsDatabaseUrl(stamp->CounterFile) &&
      SameDatabase(stamp->CounterFile, report.Url)) {
    row.Number = stamp->Value;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kConcludeSeconds);
  auto pause = std::chrono::milliseconds(250);
  for (;;) {
    Failure failure;
    Ledger* ledger = LedgerFor(report, failure);
    if (ledger != nullptr) {
      if (ledger->AddRecord(row, error)) return true;
      if (ledger->Usable()) return false;
    } else {
      error = failure.Cause;
    }
    if (std::chrono::steady_clock::now() + pause > until) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(4000));
  }
}

}  // namespace varnel::engine::pg
