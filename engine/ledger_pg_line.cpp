// The line's live state in the database ledger: each station slot's row, the notification to
// whoever listens, and the line as its page shows it.
#include <map>
#include <nlohmann/json.hpp>

#include "engine/ledger_pg.h"
#include "engine/ledger_pg_values.h"

namespace varnel::engine::pg {
namespace {

using Json = nlohmann::json;

double Percent(long part, long whole) {
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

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
