// The database ledger's numbers: a counter made, a number taken, written, concluded or void,
// the leases renewed and the entries whose lease ran out resolved. Each step is one short
// committed transaction.
#include <cstdint>
#include <optional>

#include "engine/ledger_pg.h"
#include "engine/ledger_pg_values.h"

namespace varnel::engine::pg {
namespace {

const char* StateName(Final end) {
  switch (end) {
    case Final::Spent:
      return "spent";
    case Final::Free:
      return "free";
    case Final::Void:
      break;
  }
  return "void";
}

// The one number a statement on a counter gives; none (SQL NULL, or no row) when the counter
// does not exist.
bool CounterNumber(const Result& r, const std::string& counter, uint64_t& number, bool& missing,
                   std::string& error) {
  if (!r.Ok) {
    error = r.Error;
    return false;
  }
  if (r.Rows.empty() || !r.Rows[0][0]) {
    missing = true;
    error = "the counter \"" + counter + "\" does not exist in the database";
    return false;
  }
  number = Number(r.Rows[0][0]);
  return true;
}

}  // namespace

bool Ledger::InTransaction(
    const std::vector<std::pair<std::string, std::vector<Value>>>& statements,
    std::vector<Result>* results, std::string& error) {
  Result r = Exec("BEGIN", {});
  for (std::size_t i = 0; r.Ok && i < statements.size(); ++i) {
    r = Exec(statements[i].first, statements[i].second);
    if (results != nullptr) results->push_back(r);
  }
  if (r.Ok) r = Exec("COMMIT", {});
  if (!r.Ok) {
    if (Usable()) Exec("ROLLBACK", {});
    error = r.Error;
    return false;
  }
  return true;
}

bool Ledger::Create(uint64_t first, unsigned leaseSeconds, std::string& error) {
  if (first > static_cast<uint64_t>(INT64_MAX)) {
    error = "the first number is larger than the database holds";
    return false;
  }
  const Result r = Exec(
      "INSERT INTO varnel.counter (name, next_number, first_number, lease_seconds) "
      "VALUES ($1, $2, $2, $3) ON CONFLICT (name) DO NOTHING",
      {address_.Counter, std::to_string(first), std::to_string(leaseSeconds)});
  if (!r.Ok) {
    error = r.Error;
    return false;
  }
  if (r.Affected == 0) {
    error = "the counter \"" + address_.Counter + "\" exists already";
    return false;
  }
  return true;
}

bool Ledger::Take(const Holder& holder, const std::string& tagsJson, uint64_t& number,
                  bool& missing, std::string& error) {
  missing = false;
  const Result r = Exec("SELECT varnel.take($1, $2, $3, $4, $5::jsonb)",
                        {address_.Counter, holder.Lease, holder.Station, holder.Slot, tagsJson});
  return CounterNumber(r, address_.Counter, number, missing, error);
}

bool Ledger::Next(uint64_t& number, bool& missing, std::string& error) {
  missing = false;
  const Result r = Exec(
      "SELECT coalesce((SELECT min(number) FROM varnel.number WHERE counter = $1 "
      "AND state = 'free'), next_number) FROM varnel.counter WHERE name = $1",
      {address_.Counter});
  return CounterNumber(r, address_.Counter, number, missing, error);
}

bool Ledger::BoardNumber(const std::string& board, std::optional<NumberRow>& row,
                         std::string& error) {
  row.reset();
  const Result r =
      Exec("SELECT number, state, board, station, slot, " + Utc("changed") +
               ", reason, tags::text FROM varnel.number WHERE counter = $1 AND board = $2 "
               "AND state IN ('writing', 'spent')",
           {address_.Counter, board});
  if (!r.Ok) {
    error = r.Error;
    return false;
  }
  if (r.Rows.empty()) return true;
  const auto& v = r.Rows[0];
  row = NumberRow{Number(v[0]), Text(v[1]), Text(v[2]), Text(v[3]),
                  Text(v[4]),   Text(v[5]), Text(v[6]), Text(v[7])};
  return true;
}

bool Ledger::Writing(const Holder& holder, uint64_t taken, const std::string& board,
                     std::optional<uint64_t> replaces, uint64_t& number, std::string& error) {
  const std::string counter = address_.Counter;
  const auto fail = [&](const std::string& cause) {
    if (Usable()) Exec("ROLLBACK", {});
    error = cause;
    return false;
  };
  Result r = Exec("BEGIN", {});
  if (!r.Ok) return fail(r.Error);
  if (replaces && !board.empty()) {
    r = Exec(
        "UPDATE varnel.number SET state = 'void', reason = $4, holder = NULL, lease_until = NULL, "
        "changed = now() WHERE counter = $1 AND number = $2 AND board = $3 "
        "AND state IN ('writing', 'spent')",
        {counter, std::to_string(*replaces), board,
         "replaced by " + std::to_string(taken) + " (--new-number)"});
    if (!r.Ok) return fail(r.Error);
  }
  std::optional<uint64_t> own;
  if (!board.empty()) {
    r = Exec(
        "SELECT number FROM varnel.number WHERE counter = $1 AND board = $2 "
        "AND state IN ('writing', 'spent') FOR UPDATE",
        {counter, board});
    if (!r.Ok) return fail(r.Error);
    if (!r.Rows.empty()) own = Number(r.Rows[0][0]);
  }
  const std::string lease =
      "lease_until = now() + make_interval(secs => (SELECT lease_seconds FROM varnel.counter "
      "WHERE name = $1))";
  if (own) {
    // The board's own number: the one taken for it is free again, and the board's is this
    // station's to write (a board moved here from a station that stopped while writing it).
    if (*own != taken) {
      r = Exec(
          "UPDATE varnel.number SET state = 'free', board = NULL, holder = NULL, "
          "lease_until = NULL, changed = now() "
          "WHERE counter = $1 AND number = $2 AND state = 'taken' AND holder = $3",
          {counter, std::to_string(taken), holder.Lease});
    }
    if (r.Ok) {
      r = Exec(
          "UPDATE varnel.number SET state = 'writing', holder = $3, station = $4, slot = $5, " +
              lease + ", changed = now() WHERE counter = $1 AND number = $2",
          {counter, std::to_string(*own), holder.Lease, holder.Station, holder.Slot});
    }
    if (!r.Ok) return fail(r.Error);
    number = *own;
  } else {
    r = Exec("UPDATE varnel.number SET state = 'writing', board = $4, " + lease +
                 ", changed = now() WHERE counter = $1 AND number = $2 AND holder = $3 "
                 "AND state IN ('taken', 'writing')",
             {counter, std::to_string(taken), holder.Lease, Maybe(board)});
    if (!r.Ok) return fail(r.Error);
    if (r.Affected != 1) {
      return fail("the number " + std::to_string(taken) +
                  " is no longer held by this station: its lease ran out");
    }
    number = taken;
  }
  r = Exec("COMMIT", {});
  if (!r.Ok) return fail(r.Error);
  return true;
}

bool Ledger::Conclude(const Holder& holder, uint64_t number, Final end, const std::string& board,
                      const std::string& reason, const RecordRow* record, std::string& error) {
  const std::string counter = address_.Counter;
  const auto fail = [&](const std::string& cause) {
    if (Usable()) Exec("ROLLBACK", {});
    error = cause;
    return false;
  };
  Result r = Exec("BEGIN", {});
  if (!r.Ok) return fail(r.Error);
  if (end == Final::Free) {
    // Only a number the device never got goes back; one the lease already freed is free.
    r = Exec(
        "UPDATE varnel.number SET state = 'free', board = NULL, holder = NULL, "
        "lease_until = NULL, changed = now(), reason = NULL "
        "WHERE counter = $1 AND number = $2 AND state = 'taken' AND holder = $3",
        {counter, std::to_string(number), holder.Lease});
  } else {
    // Spent or void: from this station's entry, or from the spent entry the lease's
    // resolution made of it.
    r = Exec(
        "UPDATE varnel.number SET state = $3, board = coalesce($4, board), holder = NULL, "
        "lease_until = NULL, station = $6, slot = $7, changed = now(), reason = $5 "
        "WHERE counter = $1 AND number = $2 AND ((holder = $8 AND state IN ('taken', 'writing')) "
        "OR (state = 'spent' AND $3 = 'spent' AND board IS NOT DISTINCT FROM $4))",
        {counter, std::to_string(number), StateName(end), Maybe(board), Maybe(reason),
         holder.Station, holder.Slot, holder.Lease});
    if (r.Ok && r.Affected != 1) {
      return fail("the number " + std::to_string(number) +
                  " is no longer this station's in the ledger");
    }
  }
  if (!r.Ok) return fail(r.Error);
  if (record != nullptr) {
    std::string why;
    if (!AddRecord(*record, why)) return fail(why);
  }
  r = Exec("COMMIT", {});
  if (!r.Ok) return fail(r.Error);
  return true;
}

bool Ledger::Void(uint64_t number, const std::string& reason, std::string& error) {
  const Result r = Exec(
      "UPDATE varnel.number SET state = 'void', reason = $3, holder = NULL, lease_until = NULL, "
      "changed = now() WHERE counter = $1 AND number = $2 AND state IN ('spent', 'free')",
      {address_.Counter, std::to_string(number), reason});
  if (!r.Ok) {
    error = r.Error;
    return false;
  }
  if (r.Affected != 1) {
    error = "the counter \"" + address_.Counter + "\" has no spent or free number " +
            std::to_string(number);
    return false;
  }
  return true;
}

bool Ledger::Renew(const std::string& lease, std::string& error) {
  const Result r = Exec(
      "UPDATE varnel.number n SET lease_until = now() + make_interval(secs => c.lease_seconds) "
      "FROM varnel.counter c WHERE c.name = n.counter AND n.holder = $1 "
      "AND n.state IN ('taken', 'writing')",
      {lease});
  if (!r.Ok) error = r.Error;
  return r.Ok;
}

bool Ledger::Resolve(long& freed, long& spent, std::string& error) {
  std::vector<Result> results;
  const bool done = InTransaction(
      {{"UPDATE varnel.number SET state = 'free', holder = NULL, lease_until = NULL, "
        "changed = now() WHERE counter = $1 AND state = 'taken' AND lease_until < now()",
        {address_.Counter}},
       {"UPDATE varnel.number SET state = 'spent', holder = NULL, lease_until = NULL, "
        "changed = now(), reason = 'resolved: its station stopped while writing' "
        "WHERE counter = $1 AND state = 'writing' AND lease_until < now()",
        {address_.Counter}}},
      &results, error);
  if (!done) return false;
  freed = results[0].Affected;
  spent = results[1].Affected;
  return true;
}

}  // namespace varnel::engine::pg
