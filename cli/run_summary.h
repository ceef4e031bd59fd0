// varnel-loader --summary: what a report file of run records says about a production line, read
// as a stream (one line at a time; what is kept grows with the boards and numbers, not with the
// file): runs and boards, the yield, failures by class and cause, the median and 95th percentile
// of each phase, the serial numbers' range, numbers seen on two boards and boards flashed twice.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varnel::cli {

struct RecordSummary {
  uint64_t Runs = 0;
  uint64_t Succeeded = 0;
  std::set<std::string> Boards;                             // unique IDs
  std::set<std::string> BoardsSucceeded;                    // with at least one run that succeeded
  std::map<std::string, uint64_t> Failures;                 // "class: cause" -> runs
  std::map<std::string, std::vector<double>> PhaseSeconds;  // by phase name
  bool AnyNumber = false;
  uint64_t LowestNumber = 0, HighestNumber = 0;            // of the numbers that reached a board
  std::map<uint64_t, std::set<std::string>> NumberBoards;  // number -> boards that hold it
  std::map<std::string, uint64_t> Flashes;  // board -> successful runs with a download
  std::vector<std::pair<uint64_t, std::string>> Skipped;  // line number, why
  // Why the file could not be read to its end (a line over the limit, a read error): the line
  // number and the reason; the summary then covers only the lines before it.
  std::optional<std::pair<uint64_t, std::string>> Unreadable;
};

// Which records count (a shift, a lot): those that started at or after Since and before Until
// (UTC, ISO 8601 from its start: "2027-01-04", "2027-01-04T06:00") and carry every tag of Tags.
struct RecordFilter {
  std::string Since;
  std::string Until;
  std::vector<std::pair<std::string, std::string>> Tags;
};

// Whether `text` is a time --since and --until take: YYYY-MM-DD, then optionally THH:MM and :SS.
bool IsSinceTime(const std::string& text);

// Reads the records of `in`, one JSON object a line; a line that is not one (malformed, cut short
// by a full disk) is named in Skipped and left out, as is a record `filter` does not keep.
RecordSummary SummarizeRecords(std::istream& in, const RecordFilter& filter = {});

// The records of `in` that `filter` keeps as CSV, a header line first and a run a line:
// start_time, end_time, host, port, unique_id, serial, result, exit_status, seconds, message,
// cause, job, tags (KEY=VALUE;...). A cell that a spreadsheet would take for a formula (it starts
// with = + - @) gets a ' before it.
std::string RecordsCsv(std::istream& in, const RecordFilter& filter = {});

// The value at quantile `q` (0 to 1) of `values`, nearest rank; 0 when there is none.
double Quantile(std::vector<double> values, double q);

// The summary as text for a person, or as one JSON object.
std::string SummaryText(const RecordSummary& summary);
std::string SummaryJson(const RecordSummary& summary);

}  // namespace varnel::cli
