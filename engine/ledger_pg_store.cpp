// The database behind engine::Ledger: each call one short committed transaction on this thread's
// connection to the counter's database (LedgerFor), opened again once when the server dropped it
// (a restart, a cut); the numbers this process takes are held under its lease (KeepLease), and
// their final states are written with the back-off of ConcludeNumber.
#include <nlohmann/json.hpp>

#include "engine/format.h"
#include "engine/ledger.h"
#include "engine/ledger_pg.h"
#include "engine/messages.h"
#include "engine/production.h"

namespace varnel::engine::pg {
namespace {

// The database's side; inside the store, Ledger is the interface it implements.
using Database = pg::Ledger;

std::string TagsJsonOf(const std::vector<std::pair<std::string, std::string>>& tags) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : tags) object[key] = value;
  return object.dump();
}

NumberState StateOf(const std::string& name) {
  if (name == "taken") return NumberState::Taken;
  if (name == "writing") return NumberState::Writing;
  if (name == "spent") return NumberState::Spent;
  if (name == "void") return NumberState::Void;
  return NumberState::Free;
}

NumberEntry EntryOf(const NumberRow& row) {
  NumberEntry entry;
  entry.Number = row.Number;
  entry.State = StateOf(row.State);
  if (!row.Board.empty()) entry.UniqueId = row.Board;
  entry.Time = row.Changed;
  entry.Reason = row.Reason;
  if (!row.Station.empty()) entry.Owner = row.Station + (row.Slot.empty() ? "" : " " + row.Slot);
  return entry;
}

Failure TooWide(uint64_t number, const std::string& format) {
  return Failure{Format(msg::kBadParameter, std::to_string(number)),
                 "the counter's number does not fit the format " + format, ExitClass::Usage};
}

class DatabaseLedger final : public engine::Ledger {
 public:
  DatabaseLedger(const std::string& url, const std::string& slot)
      : bad_(ReadAddress(url, address_)), holder_(HolderFor(slot)) {}

  std::string Name() const override { return address_.Url; }

  std::optional<Failure> Resolve() override {
    long freed = 0;
    long spent = 0;
    return Do(
        [&](Database& ledger, std::string& error) { return ledger.Resolve(freed, spent, error); });
  }

  // The database is reached, its schema made sure of (LedgerFor, which also resolves the
  // entries whose lease ran out) and the counter's next number judged.
  std::optional<Failure> CanTake(const std::string& format) override {
    uint64_t next = 0;
    bool missing = false;
    if (std::optional<Failure> fault = Do([&](Database& ledger, std::string& error) {
          return ledger.Next(next, missing, error);
        })) {
      return missing ? NoCounter() : fault;
    }
    if (!EncodeStamp(format, next)) return TooWide(next, format);
    return std::nullopt;
  }

  std::optional<Failure> Take(const TakeRequest& request, TakenNumber& taken) override {
    std::optional<NumberRow> own;
    if (std::optional<Failure> fault = Do([&](Database& ledger, std::string& error) {
          return ledger.BoardNumber(request.UniqueId, own, error);
        })) {
      return fault;
    }
    if (own && !request.NewNumber) {
      if (!EncodeStamp(request.Format, own->Number)) return TooWide(own->Number, request.Format);
      taken = TakenNumber{own->Number, true, std::nullopt};
      return std::nullopt;
    }
    uint64_t number = 0;
    bool missing = false;
    const std::string tags = TagsJsonOf(request.Tags);
    if (std::optional<Failure> fault = Do([&](Database& ledger, std::string& error) {
          return ledger.Take(holder_, tags, number, missing, error);
        })) {
      return missing ? NoCounter() : fault;
    }
    KeepLease(address_);
    if (!EncodeStamp(request.Format, number)) {
      // Back to the counter, for a run with a wider format.
      (void)GiveBack(number);
      return TooWide(number, request.Format);
    }
    taken = TakenNumber{number, false, std::nullopt};
    if (own) taken.Replaces = own->Number;
    return std::nullopt;
  }

  std::optional<Failure> MarkWriting(uint64_t number, const std::string& uniqueId,
                                     std::optional<uint64_t> replaces) override {
    uint64_t written = 0;
    if (std::optional<Failure> fault = Do([&](Database& ledger, std::string& error) {
          return ledger.Writing(holder_, number, uniqueId, replaces, written, error);
        })) {
      return fault;
    }
    // A number the board kept is now held under this process's lease too.
    KeepLease(address_);
    if (written != number) {
      // Another station gave the board a number since this run took one: the board keeps that.
      return Failure{Format(msg::kBoardBeingWritten, uniqueId),
                     "the ledger gave it " + std::to_string(written) + " meanwhile",
                     ExitClass::Failure};
    }
    return std::nullopt;
  }

  std::optional<Failure> Spend(uint64_t number, const std::string& uniqueId) override {
    return Conclude(number, Final::Spent, uniqueId);
  }

  std::optional<Failure> GiveBack(uint64_t number) override {
    return Conclude(number, Final::Free, "");
  }

  std::optional<Failure> Void(uint64_t number, const std::string& reason) override {
    return Do(
        [&](Database& ledger, std::string& error) { return ledger.Void(number, reason, error); });
  }

  std::optional<Failure> LookupByUid(const std::string& uniqueId,
                                     std::optional<NumberEntry>& entry) override {
    std::optional<NumberRow> row;
    if (std::optional<Failure> fault = Do([&](Database& ledger, std::string& error) {
          return ledger.BoardNumber(uniqueId, row, error);
        })) {
      return fault;
    }
    entry.reset();
    if (row) entry = EntryOf(*row);
    return std::nullopt;
  }

  std::optional<Failure> List(std::vector<NumberEntry>& entries) override {
    std::vector<NumberRow> rows;
    if (std::optional<Failure> fault = Do([&](Database& ledger, std::string& error) {
          return ledger.Numbers(Filter{}, rows, error);
        })) {
      return fault;
    }
    entries.clear();
    for (const NumberRow& row : rows) entries.push_back(EntryOf(row));
    return std::nullopt;
  }

 private:
  // Runs `work` on this thread's connection; a connection the server dropped is opened again
  // once. The server's refusal is the cause of a class FileProblem failure.
  template <typename Work>
  std::optional<Failure> Do(const Work& work) {
    if (bad_) return bad_;
    Failure failure;
    Database* ledger = LedgerFor(address_, failure);
    if (ledger == nullptr) return failure;
    std::string error;
    if (work(*ledger, error)) return std::nullopt;
    if (!ledger->Usable()) {
      ledger = LedgerFor(address_, failure);
      if (ledger == nullptr) return failure;
      error.clear();
      if (work(*ledger, error)) return std::nullopt;
    }
    return Failure{Format(msg::kLedgerUnusable, address_.Url), error, ExitClass::FileProblem};
  }

  std::optional<Failure> Conclude(uint64_t number, Final end, const std::string& board) {
    if (bad_) return bad_;
    std::string error;
    if (ConcludeNumber(address_, holder_, number, end, board, "", nullptr, error)) {
      return std::nullopt;
    }
    return Failure{Format(msg::kLedgerUnusable, address_.Url), error, ExitClass::FileProblem};
  }

  Failure NoCounter() const {
    return Failure{Format(msg::kLedgerNoCounter, address_.Counter),
                   "create it with varnel-loader --numbers URL --create --first N",
                   ExitClass::Usage};
  }

  Address address_;
  const std::optional<Failure> bad_;
  const Holder holder_;
};

}  // namespace

std::unique_ptr<engine::Ledger> OpenDatabaseLedger(const std::string& url,
                                                   const std::string& slot) {
  return std::make_unique<DatabaseLedger>(url, slot);
}

std::optional<Failure> DatabaseLedgerFault(const std::string& url) {
  Address address;
  if (std::optional<Failure> fault = ReadAddress(url, address)) return fault;
  // A system without the PostgreSQL client library says so before anything else happens.
  if (const std::optional<std::string> missing = Client::Missing()) {
    return Failure{Format(msg::kLedgerUnusable, address.Url), *missing, ExitClass::FileProblem};
  }
  return std::nullopt;
}

}  // namespace varnel::engine::pg
