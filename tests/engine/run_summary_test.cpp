// varnel-loader --summary: the figures of a report file, its broken lines named and skipped.
#include "cli/run_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace varnel::cli {
namespace {

// One record line as varnel-loader writes it, with the fields the summary reads.
std::string Record(const std::string& result, const std::string& uid, const std::string& stamp,
                   double download, const std::string& cause = "") {
  // An empty uid, stamp or cause becomes JSON null rather than an empty string. A non-empty stamp
  // is parsed, so it must be valid JSON text; otherwise parse throws and the test fails.
  nlohmann::json r = {{"schema", 1},
                      {"unique_id", uid.empty() ? nlohmann::json() : nlohmann::json(uid)},
                      {"image", {{"file", "app.hex"}, {"size", 8192}}},
                      {"phases",
                       {{{"name", "connect"}, {"seconds", 0.1}, {"bytes", 0}},
                        {{"name", "download"}, {"seconds", download}, {"bytes", 8192}}}},
                      {"stamp", stamp.empty() ? nlohmann::json() : nlohmann::json::parse(stamp)},
                      {"result", result},
                      {"cause", cause.empty() ? nlohmann::json() : nlohmann::json(cause)}};
  // dump() without an indent stays on one line and escapes line breaks inside strings, so the
  // added newline is the only one and each record takes exactly one line.
  return r.dump() + "\n";
}

TEST(RunSummary, FiguresOfAReport) {
  const std::string spent100 = R"({"value":100,"written":true,"state":"spent"})";
  const std::string spent101 = R"({"value":101,"written":false,"state":"spent"})";
  const std::string back102 = R"({"value":102,"written":false,"state":"given-back"})";
  const std::string again100 = R"({"value":100,"written":true,"state":"spent"})";
  std::string report = Record("ok", "A", spent100, 1.0) +
                       Record("failure", "B", spent101, 2.0, "GO (0x21): NACK") +
                       Record("write-verify", "C", back102, 3.0, "WRITE MEMORY (0x31): NACK") +
                       "{\"schema\":1,\"unique_id\":\"D\",\"res" +  // cut short by a full disk
                       "\n" + Record("ok", "C", again100, 4.0) + "[1,2]\n" +
                       Record("ok", "A", R"({"value":103,"written":true,"state":"spent"})", 5.0);
  std::istringstream in(report);
  const RecordSummary s = SummarizeRecords(in);
  EXPECT_EQ(s.Runs, 5u);
  EXPECT_EQ(s.Succeeded, 3u);
  EXPECT_EQ(s.Boards.size(), 3u);
  EXPECT_EQ(s.BoardsSucceeded.size(), 2u);
  // The key is the result and the cause joined by ": ", so the same cause under another result is
  // counted apart.
  EXPECT_EQ(s.Failures.at("failure: GO (0x21): NACK"), 1u);
  EXPECT_EQ(s.Failures.at("write-verify: WRITE MEMORY (0x31): NACK"), 1u);
  ASSERT_EQ(s.Skipped.size(), 2u);
  EXPECT_EQ(s.Skipped[0].first, 4u);
  EXPECT_EQ(s.Skipped[1].first, 6u);
  EXPECT_EQ(s.LowestNumber, 100u);
  EXPECT_EQ(s.HighestNumber, 103u);  // 102 never reached a board
  EXPECT_EQ(s.NumberBoards.count(102), 0u);
  EXPECT_EQ(s.NumberBoards.at(100), (std::set<std::string>{"A", "C"}));
  EXPECT_EQ(s.Flashes.at("A"), 2u);

  const std::string text = SummaryText(s);
  // Found as substrings, so column spacing inside a part matters but the text around it does not.
  // The download times are 1 to 5 s, which puts the median at 3.000.
  for (const char* part :
       {"Runs: 5, 3 succeeded (60.0%)", "Boards: 3, 2 with a run", "Number 100 on 2 boards: A C",
        "Board A flashed 2 times", "Skipped line 4: not a JSON object", "Skipped line 6",
        "download      3.000 s    5.000 s  (5 runs)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  const nlohmann::json j = nlohmann::json::parse(SummaryJson(s));
  EXPECT_EQ(j["serial_range"], nlohmann::json({100, 103}));
  EXPECT_EQ(j["numbers_on_two_boards"][0]["number"], 100);
  EXPECT_EQ(j["phases"]["download"]["median"], 3.0);
  EXPECT_EQ(j["skipped_lines"].size(), 2u);
}

// The rank is q times the count, rounded up, in sorted order: 0.5 of four values is rank 2, giving
// 2 and not 2.5; 0.95 of 21 is 19.95, so rank 20. No values give 0.
TEST(RunSummary, QuantilesByNearestRank) {
  struct Case {
    std::vector<double> Values;
    double Q;
    double Expected;
  } cases[] = {
      {{}, 0.5, 0},
      {{7}, 0.95, 7},
      {{4, 1, 3, 2}, 0.5, 2},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 0.95, 19},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 0.95, 20},
  };
  // The result is one of the values, never an interpolation, so exact comparison of doubles holds.
  for (const Case& c : cases) EXPECT_EQ(Quantile(c.Values, c.Q), c.Expected) << c.Values.size();
}

// A record of a shift: when it started, its tags, its port and cause.
std::string ShiftRecord(const std::string& start, const nlohmann::json& tags,
                        const std::string& result, const std::string& cause = "") {
  nlohmann::json r = {{"start_time", start},
                      {"tags", tags},
                      {"port", {{"path", "/dev/ttyUSB0"}}},
                      {"unique_id", "U" + start},
                      {"stamp", {{"value", 7}, {"written", true}}},
                      {"result", result},
                      {"cause", cause.empty() ? nlohmann::json() : nlohmann::json(cause)}};
  return r.dump() + "\n";
}

TEST(RunSummary, AShiftAndALotBySinceAndTags) {
  const std::string report =
      ShiftRecord("2027-01-03T22:10:00.000Z", {{"lot", "A"}}, "ok") +
      ShiftRecord("2027-01-04T06:00:00.000Z", {{"lot", "A"}, {"line", "3"}}, "ok") +
      ShiftRecord("2027-01-04T07:30:00.000Z", {{"lot", "B"}, {"line", "3"}}, "erase", "x") +
      ShiftRecord("2027-01-04T09:00:00.000Z", nlohmann::json::object(), "ok");
  const struct {
    const char* Name;
    RecordFilter Filter;
    uint64_t Runs, Succeeded;
  } cases[] = {
      {"all", {}, 4, 3},
      {"the day", {"2027-01-04", "", {}}, 3, 2},
      {"from six", {"2027-01-04T06:00", "", {}}, 3, 2},
      {"from half past six", {"2027-01-04T06:30:00", "", {}}, 2, 1},
      {"the night shift", {"2027-01-03T22:00", "2027-01-04T06:00", {}}, 1, 1},
      {"lot A", {"", "", {{"lot", "A"}}}, 2, 2},
      {"lot A of line 3", {"", "", {{"lot", "A"}, {"line", "3"}}}, 1, 1},
      {"a lot of none", {"", "", {{"lot", "C"}}}, 0, 0},
      {"line 3 today", {"2027-01-04", "", {{"line", "3"}}}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::istringstream in(report);
    const RecordSummary s = SummarizeRecords(in, c.Filter);
    EXPECT_EQ(s.Runs, c.Runs);
    EXPECT_EQ(s.Succeeded, c.Succeeded);
    EXPECT_TRUE(s.Skipped.empty()) << "a record left out is not a broken line";
  }
}

TEST(RunSummary, SinceTimes) {
  for (const char* good : {"2027-01-04", "2027-01-04T06:00", "2027-01-04T06:00:59"}) {
    EXPECT_TRUE(IsSinceTime(good)) << good;
  }
  for (const char* bad : {"", "yesterday", "2027-1-4", "2027-01-04 06:00", "2027-01-04T6:00",
                          "2027-01-04T06:00Z", "06:00"}) {
    EXPECT_FALSE(IsSinceTime(bad)) << bad;
  }
}

TEST(RunSummary, CsvOfTheKeptRunsQuotedAndSafeInASpreadsheet) {
  const std::string report =
      ShiftRecord("2027-01-04T06:00:00.000Z", {{"lot", "A"}, {"wo", "7"}}, "ok") +
      ShiftRecord("2027-01-04T07:00:00.000Z", {{"lot", "=HYPERLINK(\"x\")"}}, "erase",
                  "NACK, then \"timeout\"\nagain") +
      "not json\n" + ShiftRecord("2027-01-03T07:00:00.000Z", {{"lot", "A"}}, "ok");
  std::istringstream in(report);
  const std::string csv = RecordsCsv(in, {"2027-01-04", "", {}});
  std::istringstream lines(csv);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 4u) << csv;  // the header, two runs, one line inside a quoted cell
  EXPECT_EQ(rows[0],
            "start_time,end_time,host,port,unique_id,serial,result,exit_status,seconds,message,"
            "cause,job,tags");
  EXPECT_EQ(
      rows[1],
      "2027-01-04T06:00:00.000Z,,,/dev/ttyUSB0,U2027-01-04T06:00:00.000Z,7,ok,,,,,,lot=A;wo=7");
  EXPECT_EQ(rows[2] + "\n" + rows[3],
            "2027-01-04T07:00:00.000Z,,,/dev/ttyUSB0,U2027-01-04T07:00:00.000Z,7,erase,,,,"
            "\"NACK, then \"\"timeout\"\"\nagain\",,\"lot==HYPERLINK(\"\"x\"\")\"");
  // A cell that starts like a formula stays text.
  std::istringstream formula(ShiftRecord("2027-01-04T08:00:00.000Z", nlohmann::json::object(),
                                         "erase", "=cmd|' /C calc'!A0"));
  EXPECT_NE(RecordsCsv(formula).find(",'=cmd|' /C calc'!A0,"), std::string::npos);
}

}  // namespace
}  // namespace varnel::cli
