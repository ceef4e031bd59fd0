// The station window: what a tile shows for each object of varnel-loader --station --json, and
// the window on a real station flashing a simulated board.
#include "app/station_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>

#include "tests/e2e/processes.h"

namespace varnel::app {
namespace {

// Feeds the station window in two ways: first with hand-written JSON lines through Take, then with
// the output of a started station that flashes a simulated board. Either way the results are read
// back from the widgets of Tiles and from TotalsText. The first test keeps one window for its
// whole table, so the rows depend on their order: the last one expects the serial number and
// result that the third left on slot 2. The second test has to run the Qt event loop itself until
// the station ends.
TEST(StationWindow, EachChangeRedrawsItsSlotsTile) {
  StationWindow window;
  const struct {
    const char* Line;
    int Slot;
    const char* State;
    const char* StateText;
    // A percent text gives its number, "42%" becoming 42, and ok gives 100 without one. The last
    // row has no percent and falls back to 0, although its tile stood at 100 before.
    int Progress;
    const char* Serial;
    const char* Result;
  } cases[] = {
      {R"({"slot":2,"port":"/dev/b","state":"waiting","boards":0,"ok":0,"failed":0})", 2, "waiting",
       "waiting", 0, "", ""},
      {R"({"slot":2,"port":"/dev/b","state":"flashing","status":"Loading...","percent":"42%",)"
       R"("boards":0,"ok":0,"failed":0})",
       2, "flashing", "flashing Loading...", 42, "", ""},
      {R"({"slot":2,"port":"/dev/b","state":"ok","serial":1003,"seconds":12.44,"boards":1,)"
       R"("ok":1,"failed":0})",
       2, "ok", "ok, remove the board", 100, "#1003", "ok in 12.4 s"},
      {R"({"slot":1,"port":"/dev/a","state":"failed","seconds":3.0,"result":"write-verify",)"
       R"("cause":"The flash may be read protected.","boards":2,"ok":1,"failed":1})",
       1, "failed", "FAILED, remove the board", 0, "",
       "write-verify: The flash may be read protected."},
      // The next board on slot 2: the last serial number and result stay until it has its own.
      {R"({"slot":2,"port":"/dev/b","state":"flashing","status":"Erasing...","boards":2,)"
       R"("ok":1,"failed":1})",
       2, "flashing", "flashing Erasing...", 0, "#1003", "ok in 12.4 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    window.Take(c.Line);
    // Slots count from 1 and tiles from 0. The first row is already for slot 2, so a single line
    // must create both tiles.
    ASSERT_GE(window.Tiles().size(), static_cast<std::size_t>(c.Slot));
    const StationWindow::Tile& tile = window.Tiles()[static_cast<std::size_t>(c.Slot - 1)];
    EXPECT_EQ(tile.Frame->property("state").toString(), c.State);
    EXPECT_EQ(tile.State->text(), c.StateText);
    EXPECT_EQ(tile.Progress->value(), c.Progress);
    EXPECT_EQ(tile.Serial->text(), c.Serial);
    EXPECT_EQ(tile.Result->text(), c.Result);
  }
  EXPECT_NE(window.Tiles()[0].Frame->styleSheet(), window.Tiles()[1].Frame->styleSheet())
      << "failed and flashing have their own colours";
  // The counts come from the latest line and are not summed over slots, which would give 4 boards;
  // the yield is 1 of 2.
  EXPECT_EQ(window.TotalsText(), "boards 2, ok 1, failed 1, yield 50.0 %");
  window.Take(R"({"totals":{"boards":2,"ok":1,"failed":1,"boards_per_hour":120.0}})");
  EXPECT_EQ(window.TotalsText(), "boards 2, ok 1, failed 1, 120.0 boards per hour (ended)");
}

TEST(StationWindow, ShowsARealStationFlashingASimulatedBoard) {
  // Declared first and so destroyed last, after the simulator and the window that use files in it.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  const std::string slot = folder + "/slot";
  // One page of firmware and a counter: the board gets number 500.
  std::ofstream(folder + "/app.hex") << ":020000040800F2\n:0400000001020304F2\n:00000001FF\n";
  std::ofstream(folder + "/c.txt") << "500\n";
  e2e::DevSim board(VARNEL_DEVSIM_PATH, {"--link", slot, "--uid", "57494E444F57000000000001"},
                    folder + "/trace");
  StationWindow window;
  const QString path = QString::fromStdString(folder);
  QStringList options = {"--slot",   QString::fromStdString(slot), "--boards", "1",
                         "--report", path + "/runs.jsonl"};
  // Only the fixed words are split at spaces; the paths are appended separately, so a folder with
  // a space in its name stays one argument.
  options += QString("-c --br 115200 -i STM32_High-density_512K -e --all -d --fn").split(' ');
  options += {path + "/app.hex", "-s", "--a", "0807F800", "--counter", path + "/c.txt"};
  window.Start(VARNEL_LOADER_PATH, options);
  // Until the station has ended (--boards 1); the test's own time-out catches a hang.
  while (window.Running()) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  // One more pass delivers events still queued when Running turned false.
  QCoreApplication::processEvents();
  ASSERT_EQ(window.Tiles().size(), 1u) << window.TotalsText().toStdString();
  const StationWindow::Tile& tile = window.Tiles()[0];
  EXPECT_EQ(tile.Frame->property("state").toString(), "ok") << tile.Result->text().toStdString();
  EXPECT_EQ(tile.Port->text().toStdString(), slot);
  EXPECT_EQ(tile.Serial->text(), "#500");
  EXPECT_EQ(tile.Progress->value(), 100);
  // Only the start is compared, since the rest may depend on how long the run took.
  EXPECT_TRUE(window.TotalsText().startsWith("boards 1, ok 1, failed 0"))
      << window.TotalsText().toStdString();
}

}  // namespace
}  // namespace varnel::app
