// The program options: one table and one loop for a run's and the station's.
#include "cli/program_options.h"

#include <gtest/gtest.h>

namespace varnel::cli {
namespace {

struct OptionCase {
  const char* Name;
  bool Station;
  std::vector<std::string> Words;  // after the program (and "--station")
  bool Accepted;
  std::string Bad;
  std::size_t FirstCommand;  // counted in Words
};

TEST(ProgramOptions, EachRowTakesItsValueAndStopsAtTheCommandWords) {
  const std::vector<OptionCase> cases = {
      {"a run's options",
       false,
       {"--json", "--report", "r.jsonl", "--tag", "line=3", "-c"},
       true,
       "",
       5},
      {"a tag without its key", false, {"--tag", "=3", "-c"}, false, "=3", 1},
      {"a tag without =", false, {"--tag", "line", "-c"}, false, "line", 1},
      {"a digest too short", false, {"--expect-sha256", "abc", "-c"}, false, "abc", 1},
      {"an empty digest", false, {"--expect-sha256", "", "-c"}, false, "", 1},
      {"an option standing last", false, {"--report"}, true, "", 0},
      {"a station's option in a run", false, {"--slot", "/dev/x", "-c"}, true, "", 0},
      {"the station's options",
       true,
       {"--slot", "a", "--slot", "b", "--boards", "4", "-c"},
       true,
       "",
       6},
      {"no board count", true, {"--boards", "0", "-c"}, false, "0", 1},
      {"an empty report", true, {"--report", "", "-c"}, false, "", 1},
      {"an empty station name", true, {"--station-name", "", "-c"}, false, "", 1},
      {"a station name in a run", false, {"--station-name", "a", "-c"}, true, "", 0},
      {"a run's option in the station", true, {"--tag", "a=b", "-c"}, true, "", 0},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> arguments = {"varnel-loader"};
    if (c.Station) arguments.emplace_back("--station");
    const std::size_t first = arguments.size();
    arguments.insert(arguments.end(), c.Words.begin(), c.Words.end());
    ProgramOptions options;
    options.Station = c.Station;
    std::string bad = "not set";
    EXPECT_EQ(ReadProgramOptions(arguments, first, options, bad), c.Accepted);
    if (!c.Accepted) {
      EXPECT_EQ(bad, c.Bad);
    }
    EXPECT_EQ(options.FirstCommand, first + c.FirstCommand);
  }
}

TEST(ProgramOptions, TheValuesLandWhereTheRunsAndTheStationReadThem) {
  const std::string digest(64, 'A');
  ProgramOptions run;
  std::string bad;
  ASSERT_TRUE(ReadProgramOptions(
      {"p", "--tag", "a=b=c", "--expect-sha256", digest, "--report", "r", "--json", "-c"}, 1, run,
      bad));
  EXPECT_EQ(run.Tags, (std::vector<std::pair<std::string, std::string>>{{"a", "b=c"}}));
  EXPECT_EQ(run.ExpectedSha256, std::string(64, 'a'));
  EXPECT_EQ(run.Report, "r");
  EXPECT_TRUE(run.ReportGiven);
  EXPECT_TRUE(run.Json);
  ProgramOptions station;
  station.Station = true;
  ASSERT_TRUE(ReadProgramOptions({"p", "--station", "--slot", "a", "--boards", "12", "-c"}, 2,
                                 station, bad));
  EXPECT_EQ(station.Slots, (std::vector<std::string>{"a"}));
  EXPECT_EQ(station.Boards, 12);
  for (const ProgramOptionRow& row : ProgramOptionTable()) {
    EXPECT_NE(row.Set, nullptr) << row.Word;
    EXPECT_TRUE(row.ForRuns || row.ForStation) << row.Word;
  }
}

}  // namespace
}  // namespace varnel::cli
