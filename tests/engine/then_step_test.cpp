// The step after the flash: its status, its environment, its time limit over a process that
// leaves children behind, the cap on its output, and the lines the record keeps.
#include "cli/then_step.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace varnel::cli {
namespace {

namespace fs = std::filesystem;

ThenRecord RunStep(const std::string& command, double timeout = 30,
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  return RunThenStep({command, timeout}, environment);
}

TEST(ThenStep, StatusDecidesAndTheLastLinesAreKept) {
#ifdef _WIN32
  const std::string passing = "echo first& echo second";
  const std::string failing = "echo broken banner& exit 3";
#else
  const std::string passing = "echo first; echo second";
  const std::string failing = "echo broken banner; exit 3";
#endif
  const ThenRecord good = RunStep(passing);
  EXPECT_TRUE(ThenPassed(good)) << good.Error;
  ASSERT_TRUE(good.ExitStatus.has_value());
  EXPECT_EQ(*good.ExitStatus, 0);
  EXPECT_EQ(good.LastLines, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(good.Command, passing);

  const ThenRecord bad = RunStep(failing);
  EXPECT_FALSE(ThenPassed(bad));
  ASSERT_TRUE(bad.ExitStatus.has_value());
  EXPECT_EQ(*bad.ExitStatus, 3);
  EXPECT_FALSE(bad.TimedOut);
  EXPECT_EQ(ThenLastLine(bad), "broken banner");
  EXPECT_EQ(ThenFailureText(bad), "The test step failed with status 3.");
}

TEST(ThenStep, BoardFactsComeInTheEnvironmentNeverAsCommandText) {
  const fs::path dir =
      fs::temp_directory_path() / ("varnel-then-" + std::to_string(platform::ProcessId()));
  fs::create_directories(dir);
  const fs::path planted = dir / "planted";
  // A port name that would run a command if it were pasted into the command's text.
  const std::string hostile = "/dev/x; echo planted > \"" + planted.string() + "\"";
#ifdef _WIN32
  const std::string command = "echo [%VARNEL_PORT%] [%VARNEL_SERIAL%]";
#else
  const std::string command = "printf '[%s] [%s]\\n' \"$VARNEL_PORT\" \"$VARNEL_SERIAL\"";
#endif
  const ThenRecord step =
      RunStep(command, 30, {{"VARNEL_PORT", hostile}, {"VARNEL_SERIAL", "1003"}});
  EXPECT_TRUE(ThenPassed(step)) << step.Error;
  EXPECT_EQ(ThenLastLine(step), "[" + hostile + "] [1003]");
  EXPECT_FALSE(fs::exists(planted));
  fs::remove_all(dir);
}

TEST(ThenStep, EnvironmentOfARecordNamesTheBoard) {
  RunRecord record{};
  record.UniqueId.emplace("0102030405060708090A0B0C");
  record.Image = ImageRecord{"app.hex", 1024, std::string(64, 'a')};
  record.Stamp = StampRecord{};
  record.Stamp->Value = 1003;
  record.Stamp->Written = true;
  const auto environment = ThenEnvironment(record, "/dev/ttyUSB0", "left");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"VARNEL_PORT", "/dev/ttyUSB0"},
      {"VARNEL_SLOT", "left"},
      {"VARNEL_UID", "0102030405060708090A0B0C"},
      {"VARNEL_SERIAL", "1003"},
      {"VARNEL_IMAGE_SHA256", std::string(64, 'a')}};
  EXPECT_EQ(environment, expected);
  record.Stamp->Written = false;  // a number not written is not the board's
  EXPECT_EQ(ThenEnvironment(record, "p", "1")[3].second, "");
}

#ifndef _WIN32
// Whether process `pid` has ended: gone, or a zombie waiting to be reaped by whoever adopted it
// (it takes no signal and holds nothing).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return ::kill(pid, 0) != 0;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

TEST(ThenStep, AHangingStepAndTheChildrenItStartedEndAtTheLimit) {
  const fs::path pidFile =
      fs::temp_directory_path() / ("varnel-then-child-" + std::to_string(platform::ProcessId()));
  // A child in the background that would outlive its shell, and a shell that never ends.
  const ThenRecord step =
      RunStep("sleep 300 & echo $! > '" + pidFile.string() + "'; echo started; sleep 300", 0.5);
  EXPECT_TRUE(step.TimedOut);
  EXPECT_FALSE(step.ExitStatus.has_value());
  EXPECT_FALSE(ThenPassed(step));
  EXPECT_EQ(ThenFailureText(step), "The test step did not end within its time limit.");
  EXPECT_EQ(ThenLastLine(step), "started");
  std::ifstream in(pidFile);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  const bool gone = Ended(child);
  EXPECT_TRUE(gone) << "the step's child " << child << " outlived it";
  fs::remove(pidFile);
}

TEST(ThenStep, AChildLeftBehindByAStepThatEndedIsEndedToo) {
  const fs::path pidFile =
      fs::temp_directory_path() / ("varnel-then-left-" + std::to_string(platform::ProcessId()));
  const ThenRecord step = RunStep("sleep 300 & echo $! > '" + pidFile.string() + "'; exit 0", 30);
  EXPECT_TRUE(ThenPassed(step));
  std::ifstream in(pidFile);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  const bool gone = Ended(child);
  EXPECT_TRUE(gone) << "the child " << child << " outlived its step";
  fs::remove(pidFile);
}

TEST(ThenStep, AFloodOfOutputIsCountedButOnlyItsEndKept) {
  const ThenRecord step =
      RunStep("head -c 3000000 /dev/zero | tr '\\0' 'x'; echo; echo last line", 30);
  EXPECT_TRUE(ThenPassed(step)) << step.Error;
  EXPECT_EQ(step.OutputBytes, 3000000u + 1 + 10);
  ASSERT_FALSE(step.LastLines.empty());
  EXPECT_LE(step.LastLines.size(), kThenLastLines);
  for (const std::string& line : step.LastLines) EXPECT_LE(line.size(), kThenLineChars);
  EXPECT_EQ(ThenLastLine(step), "last line");
}
#endif

TEST(ThenStep, LastLinesOfTheKeptEnd) {
  const struct {
    const char* Name;
    std::string Tail;
    bool Cut;
    std::vector<std::string> Lines;
  } cases[] = {
      {"plain", "a\nb\n", false, {"a", "b"}},
      {"no break at the end", "a\nb", false, {"a", "b"}},
      {"CR LF and empty lines", "a\r\n\r\n\nb\r\n", false, {"a", "b"}},
      {"a cut first line left out", "rtial\nwhole\n", true, {"whole"}},
      {"only the last ten",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       false,
       {"3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {"a long line cut", std::string(500, 'y') + "\n", false, {std::string(kThenLineChars, 'y')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LastLinesOf(c.Tail, c.Cut), c.Lines);
  }
}

TEST(ThenStep, TimeLimitWords) {
  const struct {
    const char* Text;
    bool Good;
    double Seconds;
  } cases[] = {{"60", true, 60},  {"0.5", true, 0.5}, {"86400", true, 86400}, {"0", false, 0},
               {"-1", false, 0},  {"", false, 0},     {"1e9", false, 0},      {"5s", false, 0},
               {"nan", false, 0}, {"86401", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    double seconds = -7;
    EXPECT_EQ(ReadThenTimeout(c.Text, seconds), c.Good);
    if (c.Good) {
      EXPECT_EQ(seconds, c.Seconds);
    } else {
      EXPECT_EQ(seconds, -7) << "a refused word changes nothing";
    }
  }
}

}  // namespace
}  // namespace varnel::cli
