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
#include <vector>

#include "common/platform.h"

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

TEST(StationView, TotalsTellYieldAndRate) {
  const struct {
    StationTotals Totals;
    std::string Text;
  } cases[] = {
      {{0, 0, 0, 0.5}, "boards 0, ok 0, failed 0"},
      {{8, 7, 1, 0.5}, "boards 8, ok 7, failed 1, yield 87.5 %, 16.0 boards per hour"},
      {{3, 0, 3, 0}, "boards 3, ok 0, failed 3, yield 0.0 %"},
      // Too early for a rate: three boards in its first ten seconds.
      {{3, 3, 0, 10.0 / 3600}, "boards 3, ok 3, failed 0, yield 100.0 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(TotalsText(c.Totals), c.Text);
}

TEST(StationView, JsonOfAChangeNamesTheSlotFromOne) {
  SlotLine failed = Line(SlotState::Failed);
  failed.Result = "erase";
  failed.Cause = "Erase failed.";
  const nlohmann::json object =
      nlohmann::json::parse(SlotJson(2, failed, StationTotals{5, 4, 1, 0.1}));
  EXPECT_EQ(object["slot"], 3);
  EXPECT_EQ(object["state"], "failed");
  EXPECT_EQ(object["result"], "erase");
  EXPECT_EQ(object["cause"], "Erase failed.");
  EXPECT_EQ(object["failed"], 1);
  EXPECT_DOUBLE_EQ(object["boards_per_hour"].get<double>(), 50.0);
  EXPECT_TRUE(nlohmann::json::parse(
                  SlotJson(0, failed, StationTotals{5, 4, 1, 1.0 / 3600}))["boards_per_hour"]
                  .is_null())
      << "no rate in the first minute";
  EXPECT_FALSE(object.contains("status")) << "only while flashing";
  EXPECT_EQ(nlohmann::json::parse(SlotJson(0, Line(SlotState::Flashing), {}))["status"],
            "Loading...");
}

// A file of the temporary folder to draw into (tmpfile() would go to the drive's root on
// Windows), removed at the end.
struct Scratch {
  explicit Scratch(const std::string& name)
      : Path(std::filesystem::temp_directory_path() /
             ("varnel-station-view-" + name + "-" + std::to_string(platform::ProcessId()))),
        File(std::fopen(Path.string().c_str(), "w+b")) {}
  ~Scratch() {
    if (File != nullptr) std::fclose(File);
    std::error_code ec;
    std::filesystem::remove(Path, ec);
  }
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
  StationView plainView(plain, ViewKind::Plain, {"A", "B"});
  StationView liveView(live, ViewKind::Live, {"A", "B"});
  for (StationView* view : {&plainView, &liveView}) {
    view->Flashing(1, "B");
    view->Status(1, "Loading...");
    view->Percent(1, "10%");
    view->Percent(1, "20%");
    SlotLine done = LineOf("B", SlotState::Ok);
    done.Serial = 7;
    view->Finished(1, done);
  }
  EXPECT_EQ(Written(plain),
            "slot 2  B  flashing\nslot 2  B  flashing (Loading...)\n"
            "slot 2  B  ok #7 in 0.0 s, remove the board\n");
  EXPECT_EQ(plainView.Totals().Ok, 1);
  const std::string drawn = Written(live);
  // Every drawing after the first goes back up over the slots and the totals.
  EXPECT_EQ(drawn.rfind("\033[3A", 0), std::string::npos) << "nothing to go back over at first";
  EXPECT_NE(drawn.find("\033[3A"), std::string::npos);
  EXPECT_NE(drawn.find("\r\033[K2  B  ok #7"), std::string::npos) << "the slot's number first";
  EXPECT_NE(drawn.find("boards 1, ok 1, failed 0"), std::string::npos);
}

// Characters of UTF-8 text.
std::size_t Columns(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

TEST(StationView, MiddleEllipsisKeepsBothEnds) {
  const struct {
    std::string Text;
    std::size_t Width;
    std::string Shortened;
  } cases[] = {
      {"usb-FTDI_FT232R-if00", 40, "usb-FTDI_FT232R-if00"},
      {"usb-FTDI_FT232R-if00", 20, "usb-FTDI_FT232R-if00"},
      {"usb-FTDI_FT232R-if00", 11, "usb-...if00"},
      {"usb-FTDI_FT232R-if00", 12, "usb-...-if00"},
      {"abcde", 3, "..."},
      {"abcde", 1, "."},
      {"abc", 0, ""},
      {"k\u00e4se-port-\u00e4", 8, "k\u00e4...t-\u00e4"},  // characters, not bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + " at " + std::to_string(c.Width));
    EXPECT_EQ(MiddleEllipsis(c.Text, c.Width), c.Shortened);
    EXPECT_LE(Columns(MiddleEllipsis(c.Text, c.Width)), c.Width);
  }
}

TEST(StationView, ARowIsNeverWiderThanItsColumnsAndKeepsItsNumberAndState) {
  const std::string byId =
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0-fixture-left-rear";
  SlotLine failed = LineOf(byId, SlotState::Failed);
  failed.Result = "write-verify";
  failed.Cause = "The flash may be read protected.\nCause: NACK after WRITE MEMORY";
  SlotLine ok = LineOf(byId, SlotState::Ok);
  ok.Serial = 100023;
  SlotLine flashing = LineOf(byId, SlotState::Flashing);
  flashing.Status = "Loading...";
  flashing.Percent = "42%";
  const struct {
    const char* Name;
    SlotLine Line;
    const char* StateWord;
  } lines[] = {{"failed", failed, "FAILED:"},
               {"ok", ok, "ok"},
               {"flashing", flashing, "flashing"},
               {"waiting", LineOf(byId, SlotState::Waiting), "waiting"}};
  for (const auto& l : lines) {
    for (const std::size_t columns :
         {std::size_t{24}, std::size_t{40}, std::size_t{79}, std::size_t{139}, std::size_t{400}}) {
      SCOPED_TRACE(std::string(l.Name) + " at " + std::to_string(columns));
      const std::string row = SlotRow(11, 2, byId, l.Line, columns);
      EXPECT_LE(Columns(row), columns) << row;
      EXPECT_EQ(row.rfind("12  ", 0), 0u) << row;
      EXPECT_NE(row.find(l.StateWord), std::string::npos) << row;
      EXPECT_EQ(row.find('\n'), std::string::npos) << "a cause's line break stays on the row";
      if (columns == 400) {
        EXPECT_NE(row.find(byId), std::string::npos) << "room enough: nothing shortened";
      } else if (columns >= 79) {
        // The label keeps its start and end: the adapter's end tells two slots apart.
        EXPECT_NE(row.find("/dev/ser"), std::string::npos) << row;
        EXPECT_NE(row.find("rear"), std::string::npos) << row;
        if (l.Line.State == SlotState::Ok) {
          EXPECT_NE(row.find("ok #100023"), std::string::npos) << row;
        }
      }
    }
  }
  // Slot numbers line up: one digit under two.
  EXPECT_EQ(SlotRow(0, 2, "A", LineOf("A", SlotState::Waiting), 0), " 1  A  waiting");
}

TEST(StationView, LiveRowsFitTheTerminalAndNamesStandForPorts) {
  Scratch file("fit");
  ASSERT_NE(file.File, nullptr);
  const std::string longPort =
      "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_"
      "D-if00-port0";
  StationView view(file.File, ViewKind::Live, {longPort, "/dev/ttyUSB1"}, {"", "left"});
  view.SetColumns([] { return std::size_t{60}; });
  view.Flashing(0, longPort);
  view.Percent(0, "42%");
  view.Paused(true);
  std::istringstream drawn(Written(file.File));
  std::size_t rows = 0;
  bool named = false;
  bool paused = false;
  for (std::string row; std::getline(drawn, row);) {
    // Each drawing's rows: the cursor's moves and the clearing are not printed characters.
    for (std::size_t at; (at = row.find('\033')) != std::string::npos;) {
      row.erase(at, row.find_first_of("AK", at) - at + 1);
    }
    if (!row.empty() && row[0] == '\r') row.erase(0, 1);
    EXPECT_LE(Columns(row), 59u) << row;
    named = named || row.rfind("2  left  waiting", 0) == 0;
    paused = paused || row.rfind("PAUSED, boards 0", 0) == 0;
    ++rows;
  }
  EXPECT_GT(rows, 3u);
  EXPECT_TRUE(named) << "a slot's name stands in for its port";
  EXPECT_TRUE(paused);
}

TEST(StationView, JsonNamesTheSlotAndThePause) {
  Scratch file("json");
  ASSERT_NE(file.File, nullptr);
  StationView view(file.File, ViewKind::Json, {"/dev/a", "/dev/b"}, {"left", ""});
  view.Waiting(0, "/dev/a");
  view.Waiting(1, "/dev/b");
  view.Paused(true);
  view.Paused(true);  // no change, no line
  view.Paused(false);
  std::istringstream lines(Written(file.File));
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0]["name"], "left");
  EXPECT_FALSE(objects[1].contains("name"));
  EXPECT_TRUE(objects[1].contains("boards_per_hour"));
  EXPECT_EQ(objects[2], nlohmann::json::parse(R"({"paused":true})"));
  EXPECT_EQ(objects[3], nlohmann::json::parse(R"({"paused":false})"));
}

}  // namespace
}  // namespace varnel::cli
