// The database ledger's records of the runs, and the queries over its numbers and records.
#include <nlohmann/json.hpp>

#include "engine/ledger_pg.h"
#include "engine/ledger_pg_values.h"

namespace varnel::engine::pg {
namespace {

using Json = nlohmann::json;

std::string TagsJson(const std::vector<std::pair<std::string, std::string>>& tags) {
  Json object = Json::object();
  for (const auto& [key, value] : tags) object[key] = value;
  return object.dump();
}

}  // namespace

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

}  // namespace varnel::engine::pg
