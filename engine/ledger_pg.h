// The serial numbers' ledger in a PostgreSQL database, shared by the stations of a line.
//
//   postgresql://USER@HOST[:PORT]/DB                 the database's default counter
//   postgresql://USER@HOST/DB?options=-c%20varnel.counter%3DNAME   the counter NAME
//
// The counter's name travels in libpq's own "options" parameter as the setting varnel.counter,
// so the URL is one that libpq (and psql) take as it stands. A URL that carries a password is
// refused: the words of a run are kept in every record; libpq's PGPASSWORD, ~/.pgpass or a
// service file give it instead.
//
// The runs use it through engine::Ledger (OpenDatabaseLedger, behind OpenLedger); the rest is
// for the commands of the database alone (--numbers URL --create/--resolve/--void, the records,
// the line view). A number goes through short committed transactions, never one held open
// across the flash: taken (once the board's unique ID is known, before anything is erased, under
// a lease its station renews while it runs), then writing (with the board's unique ID, just
// before the stamp is sent), then spent (with the board, the station and the time), free (given
// back: the device never got it) or void (with the reason). A board keeps its number: a board
// the ledger already gives a number to gets that one again. An entry whose lease ran out (its
// station stopped) is resolved by the next station or by --numbers URL --resolve: taken becomes
// free, writing becomes spent on that board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ledger.h"
#include "engine/pg_client.h"
#include "engine/plan.h"
#include "engine/run_record.h"

namespace varnel::engine::pg {

// The layout of the tables this program keeps; a database with a newer one is refused.
inline constexpr int kSchemaVersion = 1;
inline constexpr const char* kDefaultCounter = "default";
inline constexpr unsigned kDefaultLeaseSeconds = 30;

// Whether a counter or report names a database rather than a file.
bool IsDatabaseUrl(const std::string& text);

struct Address {
  std::string Url;      // as given
  std::string Counter;  // kDefaultCounter when the URL names none
};
// Reads a postgresql:// URL: nothing when it can be used, else why not (class Usage: a
// password in it, a counter name that is not 1-63 letters, digits, '.', '_' or '-').
std::optional<Failure> ReadAddress(const std::string& url, Address& address);

// Who holds a number while a run has it: the lease's owner (one per process), the station's
// name and the slot (the port).
struct Holder {
  std::string Lease;
  std::string Station;
  std::string Slot;
};

enum class Final { Spent, Free, Void };

// The database's row of a run: its key facts as columns, the whole record as JSON.
struct RecordRow {
  std::string Station;
  std::string Slot;
  std::string Board;
  std::optional<uint64_t> Number;
  std::string Result;  // the class's name
  int Class = 0;
  std::string Cause;
  std::string ImageSha256;
  std::string StartTime;
  std::string EndTime;
  std::string TagsJson = "{}";
  std::string Json;
};

struct NumberRow {
  uint64_t Number = 0;
  std::string State;
  std::string Board;
  std::string Station;
  std::string Slot;
  std::string Changed;  // UTC, ISO 8601
  std::string Reason;
  std::string TagsJson;
};

// --tag KEY=VALUE (all must match), --since and --until (ISO 8601 times; empty: open).
struct Filter {
  std::vector<std::pair<std::string, std::string>> Tags;
  std::string Since;
  std::string Until;
};

// One station slot's live state, for the line page.
struct SlotRow {
  std::string Station;
  std::string Slot;
  std::string State;  // "waiting", "flashing", "ok", "failed", "ledger unreachable", ...
  std::optional<int> Progress;
  std::optional<uint64_t> Serial;
  std::string Failure;  // the last failure and its cause; empty keeps the last one
};

class Ledger {
 public:
  // Connects and makes sure of the schema: created when missing, upgraded when older, refused
  // when newer. nullptr with `failure` (class FileProblem, the server's message as the cause).
  static std::unique_ptr<Ledger> Open(const Address& address, Failure& failure);

  const Address& Where() const { return address_; }
  bool Usable() const { return client_->Usable(); }

  // The counter with its first number and its lease; refused when it exists.
  bool Create(uint64_t first, unsigned leaseSeconds, std::string& error);
  // The smallest free number, else the next new one, as "taken" by `holder`. `missing` is set
  // when the counter does not exist.
  bool Take(const Holder& holder, const std::string& tagsJson, uint64_t& number, bool& missing,
            std::string& error);
  // Before the stamp is sent: the board's own number when the ledger gives it one (then
  // `taken` is free again), else `taken`, as "writing" on `board` (empty: no unique ID known).
  bool Writing(const Holder& holder, uint64_t taken, const std::string& board, uint64_t& number,
               std::string& error) {
    return Writing(holder, taken, board, std::nullopt, number, error);
  }
  // The same, and with `replaces` (--new-number: the board's old number) that number void, in
  // the same transaction, so that the board never holds two.
  bool Writing(const Holder& holder, uint64_t taken, const std::string& board,
               std::optional<uint64_t> replaces, uint64_t& number, std::string& error);
  // The number the next Take would give: the smallest free one, else the next new one. `missing`
  // is set when the counter does not exist.
  bool Next(uint64_t& number, bool& missing, std::string& error);
  // The board's own number (writing or spent on it), if the ledger gives it one.
  bool BoardNumber(const std::string& board, std::optional<NumberRow>& row, std::string& error);
  // The number's final state, and the run's row when one is given, in one transaction.
  bool Conclude(const Holder& holder, uint64_t number, Final end, const std::string& board,
                const std::string& reason, const RecordRow* record, std::string& error);
  bool AddRecord(const RecordRow& record, std::string& error);
  // A spent or free number that is not to be handed out or kept any more (a scrapped board).
  bool Void(uint64_t number, const std::string& reason, std::string& error);
  // Extends the leases of every entry `lease` holds.
  bool Renew(const std::string& lease, std::string& error);
  // Resolves the entries of the counter whose lease ran out.
  bool Resolve(long& freed, long& spent, std::string& error);
  bool Numbers(const Filter& filter, std::vector<NumberRow>& rows, std::string& error);
  // The records' JSON, oldest first (the counter's only when the URL names one).
  bool Records(const Filter& filter, std::vector<std::string>& lines, std::string& error);

  // The live state of a slot, and a notification to whoever listens.
  bool PutSlot(const SlotRow& slot, std::string& error);
  bool Listen(std::string& error);
  bool AwaitChange(int ms) { return client_->AwaitNotice(ms); }
  // The line as the page shows it: every slot, the totals per station and of the line, the
  // failures by cause; one JSON object.
  bool LineJson(std::string& json, std::string& error);

 private:
  Ledger(Address address, std::unique_ptr<Client> client)
      : address_(std::move(address)), client_(std::move(client)) {}
  bool Prepare(Failure& failure);
  Result Exec(const std::string& sql, const std::vector<Value>& params) {
    return client_->Exec(sql, params);
  }
  bool InTransaction(const std::vector<std::pair<std::string, std::vector<Value>>>& statements,
                     std::vector<Result>* results, std::string& error);

  Address address_;
  std::unique_ptr<Client> client_;
};

}  // namespace varnel::engine::pg

namespace varnel::engine::pg {

// The process's side of the ledger: the station's name (the host's, or --station-name), one
// lease for all numbers the process holds, renewed every second by a thread of its own once the
// process holds one, and one connection per thread, opened again when it was lost. The first
// opening of a counter by the process, and then one every few seconds, resolves the entries whose
// lease ran out.
void SetStationName(const std::string& name);
std::string StationName();
Holder HolderFor(const std::string& slot);
Ledger* LedgerFor(const Address& address, Failure& failure);
void KeepLease(const Address& address);

// The number's final state with the retries a lost connection is worth: the connection is
// opened again with a back-off for up to about kConcludeSeconds before the failure is given.
inline constexpr int kConcludeSeconds = 20;
bool ConcludeNumber(const Address& address, const Holder& holder, uint64_t number, Final end,
                    const std::string& board, const std::string& reason, const RecordRow* record,
                    std::string& error);

// The database as an engine::Ledger (engine/ledger.h), for OpenLedger: `slot` is the holder's
// slot of the numbers taken through it.
std::unique_ptr<engine::Ledger> OpenDatabaseLedger(const std::string& url, const std::string& slot);
// LedgerFault's judgement of a URL: nothing is sent.
std::optional<Failure> DatabaseLedgerFault(const std::string& url);

// Whether two URLs name the same database (they differ at most in their query).
bool SameDatabase(const std::string& a, const std::string& b);

// Writes the run's row into the database of `reportUrl`: with its number's final state in one
// transaction when the record says so (RunRecord::NumberWithRecord), else alone. `json` is the
// record's line. False with `error` when it could not be written.
bool KeepRecord(const std::string& reportUrl, const RunRecord& record, const std::string& json,
                std::string& error);

}  // namespace varnel::engine::pg
