// The summary of a report file, record by record.
#include "cli/run_summary.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/bounded_lines.h"
#include "engine/format.h"

namespace varnel::cli {
namespace {

using Json = nlohmann::ordered_json;

// The member `key` of an object, null when there is none: a record from another version or a
// hand edit may lack any field, or hold another type.
const nlohmann::json& Field(const nlohmann::json& object, const char* key) {
  // Static, because the function returns a reference that must outlive the call. A found member is
  // returned by reference into `object` and lives only as long as that does. As null is not an
  // object either, a lookup in a missing member gives null again.
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

// Checks the type first because get would throw on a number or null. Callers cannot tell a missing
// text from an empty one.
std::string Text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// An entry without a text name or a numeric time is left out alone; the rest of the record still
// counts. A name that occurs twice in one record adds two times.
void AddPhases(const nlohmann::json& phases, RecordSummary& s) {
  if (!phases.is_array()) return;
  for (const nlohmann::json& phase : phases) {
    const nlohmann::json& name = Field(phase, "name");
    const nlohmann::json& seconds = Field(phase, "seconds");
    if (name.is_string() && seconds.is_number()) {
      s.PhaseSeconds[name.get<std::string>()].push_back(seconds.get<double>());
    }
  }
}

// A number that reached a board: written, or spent (the board may hold it).
void AddStamp(const nlohmann::json& stamp, const std::string& board, RecordSummary& s) {
  const nlohmann::json& value = Field(stamp, "value");
  // The parser stores whole numbers from zero up as unsigned, so a negative, fractional or quoted
  // value ends here and the get below needs no conversion.
  if (!value.is_number_unsigned()) return;
  const nlohmann::json& written = Field(stamp, "written");
  const bool reached =
      (written.is_boolean() && written.get<bool>()) || Text(Field(stamp, "state")) == "spent";
  if (!reached) return;
  const auto number = value.get<uint64_t>();
  // The first number sets both ends; compared with the initial 0, the lowest could never rise
  // above 0. Numbers 7, 5, 9 give 7 to 7, then 5 to 7, then 5 to 9. AnyNumber must therefore be
  // set after both lines.
  s.LowestNumber = s.AnyNumber ? std::min(s.LowestNumber, number) : number;
  s.HighestNumber = s.AnyNumber ? std::max(s.HighestNumber, number) : number;
  s.AnyNumber = true;
  // A set, so a board that reports the same number in several runs counts once. Records without a
  // unique ID share one entry.
  s.NumberBoards[number].insert(board.empty() ? "(unknown board)" : board);
}

// The facts of one record that the summary keeps.
void Add(const nlohmann::json& r, RecordSummary& s) {
  ++s.Runs;
  const std::string result = Text(Field(r, "result"));
  const std::string board = Text(Field(r, "unique_id"));
  if (!board.empty()) s.Boards.insert(board);
  if (result == "ok") {
    ++s.Succeeded;
    if (!board.empty()) s.BoardsSucceeded.insert(board);
    // A successful run without an image object is no download and must not make the board look
    // flashed twice.
    if (!board.empty() && Field(r, "image").is_object()) ++s.Flashes[board];
  } else {
    // The cause is preferred and the message stands in for it; with neither, the key is the result
    // followed by a colon and a space. Equal keys are counted together.
    std::string cause = Text(Field(r, "cause"));
    if (cause.empty()) cause = Text(Field(r, "message"));
    ++s.Failures[result + ": " + cause];
  }
  // Done for failed runs too: their phases took time, and their number may already be on a board.
  AddPhases(Field(r, "phases"), s);
  AddStamp(Field(r, "stamp"), board, s);
}

bool Keeps(const nlohmann::json& record, const RecordFilter& filter) {
  const std::string start = Text(Field(record, "start_time"));
  if (!filter.Since.empty() && start < filter.Since) return false;
  if (!filter.Until.empty() && start >= filter.Until) return false;
  const nlohmann::json& tags = Field(record, "tags");
  for (const auto& [key, value] : filter.Tags) {
    if (Text(Field(tags, key.c_str())) != value) return false;
  }
  return true;
}

}  // namespace

RecordSummary SummarizeRecords(std::istream& in, const RecordFilter& filter) {
  RecordSummary summary;
  std::string line;
  for (uint64_t number = 1;; ++number) {
    const engine::LineRead read = engine::ReadBoundedLine(in, line);
    if (read == engine::LineRead::End) break;
    if (read == engine::LineRead::TooLong || read == engine::LineRead::Failed) {
      summary.Unreadable.emplace(
          number, read == engine::LineRead::Failed
                      ? "cannot be read"
                      : "longer than " + std::to_string(engine::kLongestLine) + " bytes");
      break;
    }
    if (line.empty()) continue;
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      summary.Skipped.emplace_back(number, "not a JSON object (cut short or malformed)");
      continue;
    }
    if (!Field(record, "result").is_string()) {
      summary.Skipped.emplace_back(number, "not a run record (no result)");
      continue;
    }
    if (Keeps(record, filter)) Add(record, summary);
  }
  return summary;
}

// Takes a copy because sorting reorders it, while the summary's lists stay as they were read.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The rank counts from 1 and no values are averaged: of 4 values, quantile 0.5 gives rank 2, the
  // second smallest; of 10, 0.95 gives 9.5, rounded up to 10, the largest.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  // The lower bound serves quantile 0, whose rank 0 would index before the first value; the upper
  // one keeps the index inside the list.
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

namespace {

// Needs two different entries in a number's set, so repeated runs of one board do not count. The
// result is in rising order of number, as the map is.
std::vector<std::pair<uint64_t, std::set<std::string>>> SharedNumbers(const RecordSummary& s) {
  std::vector<std::pair<uint64_t, std::set<std::string>>> shared;
  for (const auto& [number, boards] : s.NumberBoards) {
    if (boards.size() > 1) shared.emplace_back(number, boards);
  }
  return shared;
}

std::vector<std::pair<std::string, uint64_t>> FlashedTwice(const RecordSummary& s) {
  std::vector<std::pair<std::string, uint64_t>> twice;
  for (const auto& [board, count] : s.Flashes) {
    if (count > 1) twice.emplace_back(board, count);
  }
  return twice;
}

// An empty report gives 0 instead of a division by zero.
double Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

std::string SummaryText(const RecordSummary& s) {
  std::string text = engine::Format("Runs: {}, {} succeeded ({:.1f}%)\n", s.Runs, s.Succeeded,
                                    Percent(s.Succeeded, s.Runs));
  text +=
      engine::Format("Boards: {}, {} with a run that succeeded ({:.1f}%)\n", s.Boards.size(),
                     s.BoardsSucceeded.size(), Percent(s.BoardsSucceeded.size(), s.Boards.size()));
  if (!s.Failures.empty()) text += "Failures:\n";
  for (const auto& [cause, count] : s.Failures) {
    text += "  " + std::to_string(count) + "  " + cause + "\n";
  }
  if (!s.PhaseSeconds.empty()) text += "Phases (median, 95th percentile):\n";
  for (const auto& [name, seconds] : s.PhaseSeconds) {
    text += engine::Format("  {:<10} {:8.3f} s {:8.3f} s  ({} runs)\n", name,
                           Quantile(seconds, 0.5), Quantile(seconds, 0.95), seconds.size());
  }
  if (s.AnyNumber) {
    text += "Serial numbers: " + std::to_string(s.LowestNumber) + " to " +
            std::to_string(s.HighestNumber) + ", " + std::to_string(s.NumberBoards.size()) +
            " on boards\n";
  }
  for (const auto& [number, boards] : SharedNumbers(s)) {
    text +=
        "Number " + std::to_string(number) + " on " + std::to_string(boards.size()) + " boards:";
    for (const std::string& board : boards) text += " " + board;
    text += "\n";
  }
  for (const auto& [board, count] : FlashedTwice(s)) {
    text += "Board " + board + " flashed " + std::to_string(count) + " times\n";
  }
  for (const auto& [number, why] : s.Skipped) {
    text += "Skipped line " + std::to_string(number) + ": " + why + "\n";
  }
  return text;
}

// The ordered JSON type writes keys in the order they are assigned here, so moving a line changes
// the output.
std::string SummaryJson(const RecordSummary& s) {
  Json j = Json::object();
  j["runs"] = s.Runs;
  j["succeeded"] = s.Succeeded;
  j["boards"] = s.Boards.size();
  j["boards_succeeded"] = s.BoardsSucceeded.size();
  // Set before the loop so that a report without failures still has the key, with an empty object.
  j["failures"] = Json::object();
  for (const auto& [cause, count] : s.Failures) j["failures"][cause] = count;
  j["phases"] = Json::object();
  for (const auto& [name, seconds] : s.PhaseSeconds) {
    j["phases"][name] = {{"runs", seconds.size()},
                         {"median", Quantile(seconds, 0.5)},
                         {"p95", Quantile(seconds, 0.95)}};
  }
  // Null tells "no number" apart from a range that starts at 0; a single number appears as both
  // ends.
  j["serial_range"] = s.AnyNumber ? Json::array({s.LowestNumber, s.HighestNumber}) : Json(nullptr);
  j["numbers_on_two_boards"] = Json::array();
  for (const auto& [number, boards] : SharedNumbers(s)) {
    j["numbers_on_two_boards"].push_back({{"number", number}, {"boards", boards}});
  }
  j["boards_flashed_twice"] = Json::array();
  for (const auto& [board, count] : FlashedTwice(s)) {
    j["boards_flashed_twice"].push_back({{"board", board}, {"runs", count}});
  }
  j["skipped_lines"] = Json::array();
  for (const auto& [number, why] : s.Skipped) {
    j["skipped_lines"].push_back({{"line", number}, {"why", why}});
  }
  // The -1 keeps the object on one line. Invalid UTF-8 in a text is replaced, where the default
  // handler would throw and lose the whole summary.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool IsSinceTime(const std::string& text) {
  // Digits where "0000-00-00T00:00:00" has them, its punctuation where it has that.
  static const std::string kShape = "0000-00-00T00:00:00";
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

namespace {

std::string CsvCell(const nlohmann::json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (!value.is_null()) {
    text = value.dump();
  }
  // A spreadsheet runs a cell that starts like a formula: it stays text. Built by appending
  // (GCC 12 at -O3 reports a false -Wrestrict for an insert at the front).
  std::string cell;
  if (!text.empty() && std::string("=+-@").find(text[0]) != std::string::npos) cell += '\'';
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted(1, '"');
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string RecordsCsv(std::istream& in, const RecordFilter& filter) {
  std::string out =
      "start_time,end_time,host,port,unique_id,serial,result,exit_status,seconds,message,cause,"
      "job,tags\n";
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
    if (r.is_discarded() || !r.is_object() || !Field(r, "result").is_string()) continue;
    if (!Keeps(r, filter)) continue;
    std::string tags;
    if (Field(r, "tags").is_object()) {
      for (const auto& [key, value] : Field(r, "tags").items()) {
        if (!tags.empty()) tags += ";";
        tags.append(key).append("=").append(Text(value));
      }
    }
    const nlohmann::json cells[] = {Field(r, "start_time"), Field(r, "end_time"),
                                    Field(r, "host"),       Field(Field(r, "port"), "path"),
                                    Field(r, "unique_id"),  Field(Field(r, "stamp"), "value"),
                                    Field(r, "result"),     Field(r, "exit_status"),
                                    Field(r, "seconds"),    Field(r, "message"),
                                    Field(r, "cause"),      Field(Field(r, "job"), "name"),
                                    nlohmann::json(tags)};
    bool first = true;
    for (const nlohmann::json& cell : cells) {
      if (!first) out += ',';
      first = false;
      out += CsvCell(cell);
    }
    out += '\n';
  }
  return out;
}

}  // namespace varnel::cli
