// The station's view: what a slot's line and the totals say, the JSON object of a change, and
// which changes make a line of their own.
#include "cli/station_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>

namespace varnel::cli {
namespace {

// Status, percent and seconds are filled in for every state, so the expected texts also prove
// which states leave them out: a waiting slot shows none of the three.
SlotLine Line(SlotState state) {
  SlotLine line = LineOf("/dev/ttyUSB0", state);
  line.Status = "Loading...";
  line.Percent = "42%";
  line.Seconds = 12.44;
  return line;
}

TEST(StationView, EachStateSaysWhatTheOperatorDoes) {
  SlotLine ok = Line(SlotState::Ok);
  // Only this line gets a number; okWithoutNumber keeps what LineOf set, and its text then has no
  // "#" part.
  ok.Serial = 1003;
  SlotLine okWithoutNumber = Line(SlotState::Ok);
  SlotLine failed = Line(SlotState::Failed);
  failed.Result = "write-verify";
  failed.Cause = "The flash may be read protected.";
  SlotLine port = Line(SlotState::PortProblem);
  port.Cause = "Cannot open the com port";
  SlotLine hostile = Line(SlotState::Waiting);
  // The port name carries a raw escape byte that would clear a terminal's screen. The line must
  // show it as the four characters \x1b.
  hostile.Port = "/dev/a\033[2Jb";
  const struct {
    const char* Name;
    SlotLine Line;
    std::string Text;
  } cases[] = {
      {"waiting", Line(SlotState::Waiting), "/dev/ttyUSB0  waiting"},
      {"flashing", Line(SlotState::Flashing), "/dev/ttyUSB0  flashing (Loading...) 42%"},
      {"ok", ok, "/dev/ttyUSB0  ok #1003 in 12.4 s, remove the board"},
      {"ok without -s", okWithoutNumber, "/dev/ttyUSB0  ok in 12.4 s, remove the board"},
      {"failed", failed,
       "/dev/ttyUSB0  FAILED: write-verify: The flash may be read protected., remove the board"},
      {"port", port, "/dev/ttyUSB0  cannot open the port: Cannot open the com port; trying again"},
      {"control characters", hostile, "/dev/a\\x1b[2Jb  waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SlotText(c.Line), c.Text);
  }
}

// 7 of 8 boards is 87.5 %, and 8 boards in 0.5 hours is 16.0 per hour. With no boards both figures
// are left out, and with zero hours the rate is, so nothing is divided by zero.
TEST(StationView, TotalsTellYieldAndRate) {
  const struct {
    StationTotals Totals;
    std::string Text;
  } cases[] = {
      {{0, 0, 0, 0.5}, "boards 0, ok 0, failed 0"},
      {{8, 7, 1, 0.5}, "boards 8, ok 7, failed 1, yield 87.5 %, 16.0 boards per hour"},
      {{3, 0, 3, 0}, "boards 3, ok 0, failed 3, yield 0.0 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(TotalsText(c.Totals), c.Text);
}

TEST(StationView, JsonOfAChangeNamesTheSlotFromOne) {
  SlotLine failed = Line(SlotState::Failed);
  failed.Result = "erase";
  failed.Cause = "Erase failed.";
  // The slot index passed in counts from zero, so 2 comes out as slot 3. The totals 5, 4 and 1
  // differ from each other, so a mixed-up count would show.
  const nlohmann::json object =
      nlohmann::json::parse(SlotJson(2, failed, StationTotals{5, 4, 1, 0.1}));
  EXPECT_EQ(object["slot"], 3);
  EXPECT_EQ(object["state"], "failed");
  EXPECT_EQ(object["result"], "erase");
  EXPECT_EQ(object["cause"], "Erase failed.");
  // This is the station's count of failed boards, a separate key from the state "failed" of this
  // slot.
  EXPECT_EQ(object["failed"], 1);
  EXPECT_FALSE(object.contains("status")) << "only while flashing";
  EXPECT_EQ(nlohmann::json::parse(SlotJson(0, Line(SlotState::Flashing), {}))["status"],
            "Loading...");
}

// A file of the temporary folder to draw into (tmpfile() would go to the drive's root on
// Windows), removed at the end.
struct Scratch {
  // File is opened from Path, which works because Path is declared first: members are initialized
  // in declaration order, whatever the order written here. "w+b" allows reading back what was
  // written and keeps line ends unchanged on Windows. File is null if the open fails, so tests
  // check it before use.
  explicit Scratch(const std::string& name)
      : Path(std::filesystem::temp_directory_path() /
             ("varnel-station-view-" + name + "-" + std::to_string(std::rand()))),
        File(std::fopen(Path.string().c_str(), "w+b")) {}
  // The file is closed before it is removed, as Windows normally refuses to delete an open file.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Scratch() {
    if (File != nullptr) std::fclose(File);
    std::error_code ec;
    std::filesystem::remove(Path, ec);
  }
  // A copy would close the same FILE a second time and remove the path under the other's feet.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path Path;
  std::FILE* File;
};

// rewind is needed between writing and reading the same stream, and it also starts the text at the
// beginning. c is an int so that a byte 0xFF is not taken for EOF.
std::string Written(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(StationView, PlainLinesForChangesOfStateOnlyAndLiveLinesInPlace) {
  Scratch plainFile("plain");
  Scratch liveFile("live");
  std::FILE* plain = plainFile.File;
  std::FILE* live = liveFile.File;
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(live, nullptr);
  // Declared after the Scratch files, so the views are destroyed first and never outlive the
  // streams they draw to.
  StationView plainView(plain, ViewKind::Plain, {"A", "B"});
  StationView liveView(live, ViewKind::Live, {"A", "B"});
  // Both views get the same calls for index 1, shown as "slot 2". The two percent changes are what
  // separates them: the plain view writes no line for either.
  for (StationView* view : {&plainView, &liveView}) {
    view->Flashing(1, "B");
    view->Status(1, "Loading...");
    view->Percent(1, "10%");
    view->Percent(1, "20%");
    SlotLine done = LineOf("B", SlotState::Ok);
    done.Serial = 7;
    view->Finished(1, done);
  }
  // Five calls, three lines: flashing, its status, then the result. Seconds was left as LineOf set
  // it, hence "0.0 s".
  EXPECT_EQ(Written(plain),
            "slot 2  B  flashing\nslot 2  B  flashing (Loading...)\n"
            "slot 2  B  ok #7 in 0.0 s, remove the board\n");
  EXPECT_EQ(plainView.Totals().Ok, 1);
  // rfind with position 0 only tests whether the text starts with the sequence. The 3 in it is two
  // slot lines plus the totals line, so it changes with the number of ports given to the view.
  const std::string drawn = Written(live);
  // Every drawing after the first goes back up over the slots and the totals.
  EXPECT_EQ(drawn.rfind("\033[3A", 0), std::string::npos) << "nothing to go back over at first";
  EXPECT_NE(drawn.find("\033[3A"), std::string::npos);
  EXPECT_NE(drawn.find("slot 2  B  ok #7"), std::string::npos);
  // The match ends before the yield and the rate, as the rate would depend on the time the test
  // takes.
  EXPECT_NE(drawn.find("boards 1, ok 1, failed 0"), std::string::npos);
}

}  // namespace
}  // namespace varnel::cli
