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

}  // namespace
}  // namespace varnel::cli
