// The ledger of serial numbers: which board (its unique ID) holds which number, and what became
// of every number a counter has handed out. One interface, more than one store: the counter file
// with its journal beside it for one PC (ledger_file.cpp), a PostgreSQL database for a line of
// several (ledger_pg_store.cpp over ledger_pg.h). A run goes the same way through either:
// CanTake before anything is sent, Take once "-i" read the board's unique ID, MarkWriting before
// the stamp's WRITE MEMORY, Spend once it is read back, GiveBack when it ends before.
//
// A board has one number for life. Take gives a board that already holds a spent number that
// same number again (unless a new one is asked for on purpose), else a fresh one. The store is
// written ahead: Take's "taken" entry is on disk before the number is used, MarkWriting's
// "writing to <uid>" entry before the WRITE MEMORY that may put it on the device. Resolve, called
// by every later start on the same store, settles the entries of runs that are gone: taken
// without writing is free again, writing is spent on that board. So every number ends free,
// spent on one board, or void with a reason, even when a process is killed at any point.
//
// Every call fails (a Failure with its class and cause) rather than guess: a store that cannot be
// read whole, a line too long to be an entry, a counter that would hand a number out twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan.h"

namespace varnel::engine {

enum class NumberState {
  Taken,    // held by a running run that has not started writing it
  Writing,  // a run is writing it to a board: the board may hold it
  Spent,    // on a board for good
  Free,     // given back: it is handed out again
  Void,     // never handed out again, for the reason given
};
const char* NumberStateName(NumberState state);

// A number and its last state.
struct NumberEntry {
  uint64_t Number = 0;
  NumberState State = NumberState::Free;
  std::optional<std::string> UniqueId;  // the board that holds (or is being written) the number
  std::string Time;                     // UTC, ISO 8601, of the last change; empty when unknown
  std::string Reason;                   // why a number is void; empty otherwise
  std::string Owner;                    // the run that holds a taken or writing number
};

struct TakeRequest {
  std::string UniqueId;    // required: the board the number is for
  std::string Format;      // the stamp's format: a number it cannot hold is not taken
  bool NewNumber = false;  // a fresh number even when the board holds one already
  // The run's tags (--tag), kept with the number by a store that keeps them (the database).
  std::vector<std::pair<std::string, std::string>> Tags;
};

struct TakenNumber {
  uint64_t Number = 0;
  bool Reused = false;               // the board's own spent number: nothing was taken
  std::optional<uint64_t> Replaces;  // with NewNumber: the board's old number, void once writing
};

class Ledger {
 public:
  virtual ~Ledger() = default;

  // What the store is, for messages ("serial.txt", a database's name).
  virtual std::string Name() const = 0;
  // Settles the entries of runs that are gone (see above).
  virtual std::optional<Failure> Resolve() = 0;
  // Resolves, then says why a fresh number in `format` could not be taken now (a counter that
  // would hand one out twice, has none left, or whose next one the format cannot hold).
  virtual std::optional<Failure> CanTake(const std::string& format) = 0;
  // Resolves, then gives the board of `request` its number.
  virtual std::optional<Failure> Take(const TakeRequest& request, TakenNumber& taken) = 0;
  // Before the WRITE MEMORY of `number` to the board `uniqueId`; `replaces` is voided by it.
  virtual std::optional<Failure> MarkWriting(uint64_t number, const std::string& uniqueId,
                                             std::optional<uint64_t> replaces) = 0;
  // The number was written and read back on the board.
  virtual std::optional<Failure> Spend(uint64_t number, const std::string& uniqueId) = 0;
  // A taken number the run did not write: free for the next board.
  virtual std::optional<Failure> GiveBack(uint64_t number) = 0;
  // A number never to be handed out again.
  virtual std::optional<Failure> Void(uint64_t number, const std::string& reason) = 0;
  // The spent number of a board, if it has one.
  virtual std::optional<Failure> LookupByUid(const std::string& uniqueId,
                                             std::optional<NumberEntry>& entry) = 0;
  // Every number the store has handed out (given back ones too), in number order.
  virtual std::optional<Failure> List(std::vector<NumberEntry>& entries) = 0;
};

// The store a "--counter" names: a postgresql:// URL's database (ledger_pg.h), else a counter
// file. `slot` names who holds the numbers taken through it (the run's port), where the store
// keeps that.
std::unique_ptr<Ledger> OpenLedger(const std::string& counter, const std::string& slot = "");

// Why a counter cannot be used, found before anything is sent and without reaching a server;
// nothing when it can. A URL with a password or one that cannot be read is refused (class
// Usage); a URL on a system without the PostgreSQL client library too (class FileProblem).
std::optional<Failure> LedgerFault(const std::string& counter);

}  // namespace varnel::engine
