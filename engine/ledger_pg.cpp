// The database ledger's statements. Every value goes as a parameter; the only SQL text is the
// program's own.
#include "engine/ledger_pg.h"

#include <cctype>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace varnel::engine::pg {
namespace {

using Json = nlohmann::json;

constexpr const char* kPasswordHint =
    "a password in the URL would be kept in every record; give it through PGPASSWORD, "
    "~/.pgpass or a service file (PGSERVICEFILE) instead";

std::string PercentDecoded(const std::string& text, bool& ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || std::isxdigit(static_cast<unsigned char>(text[i + 1])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) == 0) {
      ok = false;
      return out;
    }
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// The name "-c varnel.counter=NAME" (or "--varnel.counter=NAME") sets in libpq's options.
std::string CounterInOptions(const std::string& options) {
  std::vector<std::string> words;
  std::string word;
  for (char c : options) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  const std::string key = "varnel.counter=";
  std::string name;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string setting;
    if (words[i] == "-c" && i + 1 < words.size()) {
      setting = words[++i];
    } else if (words[i].rfind("-c", 0) == 0 || words[i].rfind("--", 0) == 0) {
      setting = words[i].substr(2);
    }
    if (setting.rfind(key, 0) == 0) name = setting.substr(key.size());
  }
  return name;
}

bool CounterName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

Value Maybe(const std::string& text) {
  return text.empty() ? Value{} : Value{text};
}

std::string Text(const Value& value) {
  return value.value_or("");
}

uint64_t Number(const Value& value) {
  return value ? std::stoull(*value) : 0;
}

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

// The statements that make version 1 of the schema from none.
const char* const kVersion1[] = {
    R"(CREATE TABLE varnel.counter (
               name text PRIMARY KEY,
               next_number bigint NOT NULL CHECK (next_number >= 0),
               first_number bigint NOT NULL,
               lease_seconds integer NOT NULL CHECK (lease_seconds > 0),
               created timestamptz NOT NULL DEFAULT now()))",
    R"(CREATE TABLE varnel.number (
               counter text NOT NULL REFERENCES varnel.counter (name),
               number bigint NOT NULL,
               state text NOT NULL CHECK (state IN ('taken', 'writing', 'spent', 'void', 'free')),
               board text,
               station text,
               slot text,
               holder text,
               lease_until timestamptz,
               changed timestamptz NOT NULL DEFAULT now(),
               reason text,
               tags jsonb NOT NULL DEFAULT '{}',
               PRIMARY KEY (counter, number)))",
    R"(CREATE UNIQUE INDEX number_of_board ON varnel.number (counter, board)
               WHERE board IS NOT NULL AND state IN ('writing', 'spent'))",
    R"(CREATE INDEX number_free ON varnel.number (counter, number) WHERE state = 'free')",
    R"(CREATE INDEX number_held ON varnel.number (holder)
               WHERE state IN ('taken', 'writing'))",
    R"(CREATE TABLE varnel.record (
               id bigserial PRIMARY KEY,
               counter text,
               station text,
               slot text,
               board text,
               number bigint,
               result text NOT NULL,
               class integer NOT NULL,
               cause text,
               image_sha256 text,
               start_time timestamptz,
               end_time timestamptz,
               tags jsonb NOT NULL DEFAULT '{}',
               record jsonb NOT NULL))",
    R"(CREATE INDEX record_end ON varnel.record (end_time))",
    R"(CREATE TABLE varnel.slot (
               station text NOT NULL,
               slot text NOT NULL,
               state text NOT NULL,
               progress integer,
               serial bigint,
               failure text,
               changed timestamptz NOT NULL DEFAULT now(),
               PRIMARY KEY (station, slot)))",
    // One statement takes a number: the counter's row is locked only while it runs.
    R"(CREATE FUNCTION varnel.take(c text, h text, st text, sl text, t jsonb)
             RETURNS bigint LANGUAGE plpgsql AS $$
             DECLARE
               n bigint;
               lease integer;
             BEGIN
               SELECT lease_seconds INTO lease FROM varnel.counter WHERE name = c FOR UPDATE;
               IF NOT FOUND THEN
                 RETURN NULL;
               END IF;
               SELECT number INTO n FROM varnel.number
                 WHERE counter = c AND state = 'free' ORDER BY number LIMIT 1 FOR UPDATE;
               IF FOUND THEN
                 UPDATE varnel.number SET state = 'taken', board = NULL, holder = h,
                     station = st, slot = sl, lease_until = now() + make_interval(secs => lease),
                     changed = now(), reason = NULL, tags = t
                   WHERE counter = c AND number = n;
               ELSE
                 UPDATE varnel.counter SET next_number = next_number + 1 WHERE name = c
                   RETURNING next_number - 1 INTO n;
                 INSERT INTO varnel.number (counter, number, state, holder, station, slot,
                                            lease_until, tags)
                   VALUES (c, n, 'taken', h, st, sl, now() + make_interval(secs => lease), t);
               END IF;
               RETURN n;
             END $$)",
};

// The statements of each version of the schema, from the one before it.
const std::vector<std::vector<std::string>>& SchemaSteps() {
  static const std::vector<std::vector<std::string>> kSteps = {
      {std::begin(kVersion1), std::end(kVersion1)},
  };
  return kSteps;
}

constexpr const char* kUtc = R"(to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))";

std::string Utc(const std::string& column) {
  std::string text = kUtc;
  text.replace(text.find("%s"), 2, column);
  return text;
}

std::string TagsJson(const std::vector<std::pair<std::string, std::string>>& tags) {
  Json object = Json::object();
  for (const auto& [key, value] : tags) object[key] = value;
  return object.dump();
}

double Percent(long part, long whole) {
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

bool IsDatabaseUrl(const std::string& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::optional<Failure> ReadAddress(const std::string& url, Address& address) {
  const auto refuse = [&](const std::string& cause) {
    return Failure{"The ledger URL " + url.substr(0, url.find("://") + 3) + "... cannot be used.",
                   cause, ExitClass::Usage};
  };
  if (!IsDatabaseUrl(url)) return refuse("not a postgresql:// URL");
  const std::size_t start = url.find("://") + 3;
  const std::size_t query = url.find('?', start);
  const std::string authority = url.substr(start, url.find('/', start) - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
    return refuse(kPasswordHint);
  }
  std::string counter;
  if (query != std::string::npos) {
    std::string rest = url.substr(query + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string pair = rest.substr(0, amp);
      rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
      bool ok = true;
      const std::string key = PercentDecoded(pair.substr(0, pair.find('=')), ok);
      const std::string value = pair.find('=') == std::string::npos
                                    ? ""
                                    : PercentDecoded(pair.substr(pair.find('=') + 1), ok);
      if (!ok) return refuse("a broken %-escape in " + pair);
      if (key == "password") return refuse(kPasswordHint);
      if (key == "options") {
        const std::string named = CounterInOptions(value);
        if (!named.empty()) counter = named;
      }
    }
  }
  if (counter.empty()) counter = kDefaultCounter;
  if (!CounterName(counter)) {
    return refuse("the counter's name \"" + counter +
                  "\" is not 1 to 63 letters, digits, '.', '_' or '-'");
  }
  address.Url = url;
  address.Counter = counter;
  return std::nullopt;
}

std::unique_ptr<Ledger> Ledger::Open(const Address& address, Failure& failure) {
  failure =
      Failure{"The ledger " + address.Url + " cannot be reached.", "", ExitClass::FileProblem};
  std::string error;
  std::unique_ptr<Client> client = Client::Connect(address.Url, error);
  if (!client) {
    failure.Cause = error;
    if (!Client::Available()) failure.Class = ExitClass::Usage;
    return nullptr;
  }
  std::unique_ptr<Ledger> ledger(new Ledger(address, std::move(client)));
  if (!ledger->Prepare(failure)) return nullptr;
  return ledger;
}

bool Ledger::Prepare(Failure& failure) {
  // The common case first: a schema of this version needs no lock and no change.
  const Result seen = Exec("SELECT max(version) FROM varnel.schema_version", {});
  if (seen.Ok && !seen.Rows.empty() && seen.Rows[0][0] == std::to_string(kSchemaVersion)) {
    return true;
  }
  failure.Message = "The ledger " + address_.Url + " cannot be used.";
  std::string error;
  const auto fail = [&](const std::string& cause) {
    if (Usable()) Exec("ROLLBACK", {});
    failure.Cause = cause;
    return false;
  };
  Result r = Exec("BEGIN", {});
  if (!r.Ok) return fail(r.Error);
  // One process at a time creates or upgrades the schema.
  r = Exec("SELECT pg_advisory_xact_lock(hashtext('varnel.schema'))", {});
  if (r.Ok) r = Exec("CREATE SCHEMA IF NOT EXISTS varnel", {});
  if (r.Ok) {
    r = Exec("CREATE TABLE IF NOT EXISTS varnel.schema_version (version integer NOT NULL)", {});
  }
  if (r.Ok) r = Exec("SELECT coalesce(max(version), 0) FROM varnel.schema_version", {});
  if (!r.Ok) return fail(r.Error);
  const int version = std::stoi(Text(r.Rows.at(0).at(0)));
  if (version > kSchemaVersion) {
    return fail("the database's ledger has schema version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(kSchemaVersion) +
                "; use a newer varnel-loader");
  }
  const auto& steps = SchemaSteps();
  for (int v = version; v < kSchemaVersion; ++v) {
    for (const std::string& statement : steps[static_cast<std::size_t>(v)]) {
      r = Exec(statement, {});
      if (!r.Ok) return fail(r.Error);
    }
  }
  r = Exec("DELETE FROM varnel.schema_version", {});
  if (r.Ok) {
    r = Exec("INSERT INTO varnel.schema_version VALUES ($1)", {std::to_string(kSchemaVersion)});
  }
  if (r.Ok) r = Exec("COMMIT", {});
  if (!r.Ok) return fail(r.Error);
  return true;
}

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
  if (!r.Ok) {
    error = r.Error;
    return false;
  }
  if (r.Rows.empty() || !r.Rows[0][0]) {
    missing = true;
    error = "the counter \"" + address_.Counter + "\" does not exist in the database";
    return false;
  }
  number = Number(r.Rows[0][0]);
  return true;
}

bool Ledger::Writing(const Holder& holder, uint64_t taken, const std::string& board,
                     uint64_t& number, std::string& error) {
  const std::string counter = address_.Counter;
  const auto fail = [&](const std::string& cause) {
    if (Usable()) Exec("ROLLBACK", {});
    error = cause;
    return false;
  };
  Result r = Exec("BEGIN", {});
  if (!r.Ok) return fail(r.Error);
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
  if (own && *own != taken) {
    r = Exec(
        "UPDATE varnel.number SET state = 'free', board = NULL, holder = NULL, "
        "lease_until = NULL, changed = now() "
        "WHERE counter = $1 AND number = $2 AND state = 'taken' AND holder = $3",
        {counter, std::to_string(taken), holder.Lease});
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

bool Ledger::AddRecord(const RecordRow& row, std::string& error) {
  const Result r = Exec(
      "INSERT INTO varnel.record (counter, station, slot, board, number, result, class, cause, "
      "image_sha256, start_time, end_time, tags, record) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
      "$9, $10::timestamptz, $11::timestamptz, $12::jsonb, $13::jsonb)",
      {row.Number ? Value{address_.Counter} : Value{}, row.Station, Maybe(row.Slot),
       Maybe(row.Board), row.Number ? Value{std::to_string(*row.Number)} : Value{}, row.Result,
       std::to_string(row.Class), Maybe(row.Cause), Maybe(row.ImageSha256), Maybe(row.StartTime),
       Maybe(row.EndTime), row.TagsJson, row.Json});
  if (!r.Ok) error = r.Error;
  return r.Ok;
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

bool Ledger::Numbers(const Filter& filter, std::vector<NumberRow>& rows, std::string& error) {
  const Result r =
      Exec("SELECT number, state, board, station, slot, " + Utc("changed") +
               ", reason, tags::text FROM varnel.number WHERE counter = $1 AND tags @> $2::jsonb "
               "AND ($3::timestamptz IS NULL OR changed >= $3::timestamptz) "
               "AND ($4::timestamptz IS NULL OR changed < $4::timestamptz) ORDER BY number",
           {address_.Counter, TagsJson(filter.Tags), Maybe(filter.Since), Maybe(filter.Until)});
  if (!r.Ok) {
    error = r.Error;
    return false;
  }
  for (const auto& row : r.Rows) {
    rows.push_back({Number(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4]),
                    Text(row[5]), Text(row[6]), Text(row[7])});
  }
  return true;
}

bool Ledger::Records(const Filter& filter, std::vector<std::string>& lines, std::string& error) {
  const bool named = address_.Counter != kDefaultCounter;
  const Result r = Exec(
      "SELECT record::text FROM varnel.record WHERE tags @> $1::jsonb "
      "AND ($2::timestamptz IS NULL OR start_time >= $2::timestamptz) "
      "AND ($3::timestamptz IS NULL OR start_time < $3::timestamptz) "
      "AND ($4::text IS NULL OR counter = $4) ORDER BY id",
      {TagsJson(filter.Tags), Maybe(filter.Since), Maybe(filter.Until),
       named ? Value{address_.Counter} : Value{}});
  if (!r.Ok) {
    error = r.Error;
    return false;
  }
  for (const auto& row : r.Rows) lines.push_back(Text(row[0]));
  return true;
}

bool Ledger::PutSlot(const SlotRow& slot, std::string& error) {
  const Result r = Exec(
      "WITH s AS (INSERT INTO varnel.slot (station, slot, state, progress, serial, failure) "
      "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (station, slot) DO UPDATE SET "
      "state = EXCLUDED.state, progress = EXCLUDED.progress, "
      "serial = coalesce(EXCLUDED.serial, varnel.slot.serial), "
      "failure = coalesce(EXCLUDED.failure, varnel.slot.failure), changed = now() RETURNING 1) "
      "SELECT pg_notify('varnel_line', $1) FROM s",
      {slot.Station, slot.Slot, slot.State,
       slot.Progress ? Value{std::to_string(*slot.Progress)} : Value{},
       slot.Serial ? Value{std::to_string(*slot.Serial)} : Value{}, Maybe(slot.Failure)});
  if (!r.Ok) error = r.Error;
  return r.Ok;
}

bool Ledger::Listen(std::string& error) {
  const Result r = Exec("LISTEN varnel_line", {});
  if (!r.Ok) error = r.Error;
  return r.Ok;
}

bool Ledger::LineJson(std::string& text, std::string& error) {
  const Result slots = Exec("SELECT station, slot, state, progress, serial, failure, " +
                                Utc("changed") + " FROM varnel.slot ORDER BY station, slot",
                            {});
  const Result totals = Exec(
      "SELECT station, count(*), count(*) FILTER (WHERE class = 0), "
      "count(*) FILTER (WHERE class <> 0), "
      "count(*) FILTER (WHERE end_time > now() - interval '1 hour') "
      "FROM varnel.record GROUP BY station ORDER BY station",
      {});
  const Result causes = Exec(
      "SELECT result, coalesce(cause, ''), count(*) FROM varnel.record WHERE class <> 0 "
      "GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2 LIMIT 20",
      {});
  for (const Result* r : {&slots, &totals, &causes}) {
    if (!r->Ok) {
      error = r->Error;
      return false;
    }
  }
  std::map<std::string, Json> stations;
  const auto station = [&](const std::string& name) -> Json& {
    Json& s = stations[name];
    if (s.is_null()) {
      s = Json{{"name", name}, {"slots", Json::array()}, {"boards", 0}, {"ok", 0},
               {"failed", 0},  {"boards_per_hour", 0}};
    }
    return s;
  };
  for (const auto& row : slots.Rows) {
    Json slot = {{"slot", Text(row[1])},
                 {"state", Text(row[2])},
                 {"progress", row[3] ? Json(std::stoi(*row[3])) : Json(nullptr)},
                 {"serial", row[4] ? Json(std::stoull(*row[4])) : Json(nullptr)},
                 {"failure", row[5] ? Json(*row[5]) : Json(nullptr)},
                 {"changed", Text(row[6])}};
    station(Text(row[0]))["slots"].push_back(slot);
  }
  long boards = 0, ok = 0, failed = 0, hour = 0;
  for (const auto& row : totals.Rows) {
    Json& s = station(Text(row[0]));
    s["boards"] = std::stol(Text(row[1]));
    s["ok"] = std::stol(Text(row[2]));
    s["failed"] = std::stol(Text(row[3]));
    s["boards_per_hour"] = std::stol(Text(row[4]));
    boards += std::stol(Text(row[1]));
    ok += std::stol(Text(row[2]));
    failed += std::stol(Text(row[3]));
    hour += std::stol(Text(row[4]));
  }
  Json line = Json::object();
  line["stations"] = Json::array();
  for (auto& [name, s] : stations) {
    const long b = s["boards"].get<long>();
    s["yield"] = b == 0 ? Json(nullptr) : Json(Percent(s["ok"].get<long>(), b));
    line["stations"].push_back(s);
  }
  line["totals"] = {{"boards", boards},
                    {"ok", ok},
                    {"failed", failed},
                    {"boards_per_hour", hour},
                    {"yield", boards == 0 ? Json(nullptr) : Json(Percent(ok, boards))}};
  line["failures"] = Json::array();
  for (const auto& row : causes.Rows) {
    line["failures"].push_back(
        {{"result", Text(row[0])}, {"cause", Text(row[1])}, {"count", std::stol(Text(row[2]))}});
  }
  text = line.dump();
  return true;
}

}  // namespace varnel::engine::pg
