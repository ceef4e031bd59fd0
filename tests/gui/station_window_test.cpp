// The station window: what a tile shows for each object of varnel-loader --station --json, the
// sound at the end of a board, type that scales with the window and the number of slots, and the
// window on a real station flashing a simulated board, paused and given a lot.
#include "app/station_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/processes.h"

namespace varnel::app {
namespace {

TEST(StationWindow, EachChangeRedrawsItsSlotsTile) {
  StationWindow window;
  std::vector<bool> played;
  window.SetSound([&](bool passed) { played.push_back(passed); });
  const struct {
    const char* Line;
    int Slot;
    const char* Name;
    const char* Word;
    const char* Instruction;
    int Percent;
    const char* Serial;
    const char* Cause;
    const char* LastStart;
  } cases[] = {
      {R"({"slot":2,"name":"left","port":"/dev/b","state":"waiting","boards":0,"ok":0,"failed":0})",
       2, "left", "WAITING", "PLACE A BOARD", 0, "", "", ""},
      {R"({"slot":2,"name":"left","port":"/dev/b","state":"flashing","status":"Loading...",)"
       R"("percent":"42%","boards":0,"ok":0,"failed":0})",
       2, "left", "FLASHING 42 %", "Loading...", 42, "", "", ""},
      {R"({"slot":2,"name":"left","port":"/dev/b","state":"ok","serial":1003,"seconds":12.44,)"
       R"("boards":1,"ok":1,"failed":0})",
       2, "left", "PASS", "REMOVE BOARD", 42, "#1003", "", "last "},
      // A slot without a name shows its port.
      {R"({"slot":1,"port":"/dev/a","state":"failed","seconds":3.0,"result":"write-verify",)"
       R"("cause":"The flash may be read protected.","boards":2,"ok":1,"failed":1})",
       1, "/dev/a", "FAIL", "REMOVE BOARD", 0, "", "write-verify: The flash may be read protected.",
       "last "},
      // The next board on slot 2: the last one's number moves to the line of the last board.
      {R"({"slot":2,"name":"left","port":"/dev/b","state":"flashing","status":"Erasing...",)"
       R"("boards":2,"ok":1,"failed":1,"boards_per_hour":120.0})",
       2, "left", "FLASHING", "Erasing...", 0, "", "", "last "},
      {R"({"slot":3,"port":"/dev/c","state":"port-problem","cause":"Cannot open the com port",)"
       R"("boards":2,"ok":1,"failed":1,"boards_per_hour":120.0})",
       3, "/dev/c", "NO PORT", "TRYING AGAIN", 0, "", "Cannot open the com port", ""},
      {R"({"slot":4,"port":"/dev/d","state":"ledger-unreachable","cause":"connection refused",)"
       R"("boards":2,"ok":1,"failed":1,"boards_per_hour":120.0})",
       4, "/dev/d", "NO LEDGER", "TRYING AGAIN", 0, "", "connection refused", ""},
  };
  EXPECT_TRUE(window.TotalsText().endsWith("- / HOUR")) << "no rate before the station tells one";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    window.Take(c.Line);
    ASSERT_GE(window.Tiles().size(), static_cast<std::size_t>(c.Slot));
    const TileModel& tile = window.Tiles()[static_cast<std::size_t>(c.Slot - 1)]->Model();
    EXPECT_EQ(tile.Number, c.Slot);
    EXPECT_EQ(tile.Name, c.Name);
    EXPECT_EQ(tile.Word, c.Word);
    EXPECT_EQ(tile.Instruction, c.Instruction);
    EXPECT_EQ(tile.Percent, c.Percent);
    EXPECT_EQ(tile.Serial, c.Serial);
    EXPECT_EQ(tile.Cause, c.Cause);
    if (*c.LastStart == '\0') {
      EXPECT_TRUE(tile.Last.isEmpty()) << tile.Last.toStdString();
    } else {
      EXPECT_TRUE(tile.Last.startsWith(c.LastStart)) << tile.Last.toStdString();
    }
  }
  EXPECT_TRUE(window.Tiles()[1]->Model().Last.contains("PASS #1003, 12.4 s"))
      << window.Tiles()[1]->Model().Last.toStdString();
  EXPECT_EQ(played, (std::vector<bool>{true, false})) << "one sound at each board's end";
  EXPECT_EQ(window.TotalsText(), "BOARDS 2, PASS 1, FAIL 1, YIELD 50.0 %, 120.0 / HOUR");
  window.Take(R"({"job":{"name":"Line 3 rev C","sha256":"ab"}})");
  EXPECT_EQ(window.Job(), "Line 3 rev C");
  EXPECT_TRUE(window.windowTitle().endsWith(" - Line 3 rev C"));
  window.Take(R"({"paused":true})");
  EXPECT_TRUE(window.Paused());
  EXPECT_EQ(window.PauseButton()->text(), "Resume");
  window.Take(R"({"totals":{"boards":2,"ok":1,"failed":1,"boards_per_hour":60.0}})");
  EXPECT_EQ(window.TotalsText(), "BOARDS 2, PASS 1, FAIL 1, YIELD 50.0 %, 60.0 / HOUR (ended)");
}

TEST(StationWindow, TheSoundPlaysOncePerBoardAndCanBeSwitchedOff) {
  StationWindow window;
  int played = 0;
  window.SetSound([&](bool) { ++played; });
  const QByteArray ok = R"({"slot":1,"port":"/dev/a","state":"ok","seconds":1})";
  const QByteArray flashing = R"({"slot":1,"port":"/dev/a","state":"flashing","status":"x"})";
  window.Take(ok);
  window.Take(ok);  // the same state again (a repeated object): no second sound
  EXPECT_EQ(played, 1);
  window.SoundSwitch()->setChecked(false);
  window.Take(flashing);
  window.Take(ok);
  EXPECT_EQ(played, 1);
  window.SoundSwitch()->setChecked(true);
  window.Take(flashing);
  window.Take(ok);
  EXPECT_EQ(played, 2);
}

TEST(StationWindow, TilesShareTheAreaAtTheirProportion) {
  const struct {
    int Count, Width, Height, Columns;
  } cases[] = {{1, 1900, 900, 1}, {4, 1900, 900, 2}, {16, 1900, 900, 4}, {32, 1900, 900, 6},
               {4, 900, 1600, 1}, {2, 1900, 400, 2}, {8, 1900, 900, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Count) + " slots in " + std::to_string(c.Width) + "x" +
                 std::to_string(c.Height));
    EXPECT_EQ(ColumnsFor(c.Count, c.Width, c.Height), c.Columns);
  }
}

// The window at a size with `slots` tiles, laid out.
void Fill(StationWindow& window, int count, int width, int height) {
  window.resize(width, height);
  window.show();
  for (int slot = 1; slot <= count; ++slot) {
    window.Take(QByteArray(R"({"slot":)") + QByteArray::number(slot) +
                R"(,"port":"/dev/x","state":"waiting"})");
  }
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

TEST(StationWindow, TypeGrowsWithTheWindowAndShrinksWithTheSlots) {
  struct Seen {
    int Count, Width, Height, Word, Serial;
  };
  std::vector<Seen> seen;
  for (const auto& [count, width, height] : std::vector<std::tuple<int, int, int>>{
           {1, 1920, 1080}, {4, 1920, 1080}, {4, 960, 540}, {16, 1920, 1080}, {32, 1920, 1080}}) {
    SCOPED_TRACE(std::to_string(count) + " slots at " + std::to_string(width));
    StationWindow window;
    Fill(window, count, width, height);
    ASSERT_EQ(window.Tiles().size(), static_cast<std::size_t>(count));
    for (const SlotTile* tile : window.Tiles()) {
      const QRect box = tile->geometry();
      EXPECT_GE(box.width(), 100);
      // Every tile inside the window, none on another.
      EXPECT_TRUE(tile->parentWidget()->rect().contains(box)) << box.x() << "," << box.y();
      for (const SlotTile* other : window.Tiles()) {
        if (other != tile) {
          EXPECT_FALSE(box.intersects(other->geometry()));
        }
      }
      // The widest state word fits its tile beside its shape.
      const TileFonts fonts = tile->Fonts();
      QFont font("DejaVu Sans");
      font.setBold(true);
      font.setPixelSize(fonts.Word);
      font.setLetterSpacing(QFont::PercentageSpacing, 104);
      EXPECT_LE(QFontMetrics(font).horizontalAdvance("FLASHING 100 %") + box.height() / 4,
                box.width());
    }
    const TileFonts fonts = window.Tiles()[0]->Fonts();
    seen.push_back({count, width, height, fonts.Word, fonts.Serial});
  }
  // 1 slot > 4 slots > 4 slots in a quarter of the window; 4 > 16 > 32.
  EXPECT_GT(seen[0].Word, seen[1].Word);
  EXPECT_GT(seen[1].Word, seen[2].Word);
  EXPECT_GT(seen[1].Word, seen[3].Word);
  EXPECT_GT(seen[3].Word, seen[4].Word);
  EXPECT_GT(seen[1].Serial, seen[3].Serial);
  // Read from across the room: a third of 1920x1080 with 16 slots still gives the state word and
  // the serial number some 12 pixels.
  EXPECT_GE(seen[3].Word / 3, 12);
  EXPECT_GE(seen[3].Serial / 3, 12);
}

// Waits (the test's own time-out catches a hang) until `done` holds, drawing meanwhile.
template <typename Done>
void Await(const Done& done) {
  while (!done()) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
}

std::vector<nlohmann::json> Records(const std::string& path) {
  std::vector<nlohmann::json> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

TEST(StationWindow, ARealStationPausedGivenALotAndResumed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  const std::string slot = folder + "/slot";
  // One page of firmware and a counter: the board gets number 500.
  std::ofstream(folder + "/app.hex") << ":020000040800F2\n:0400000001020304F2\n:00000001FF\n";
  std::ofstream(folder + "/c.txt") << "500\n";
  StationWindow window;
  const QString path = QString::fromStdString(folder);
  QStringList options = {"--slot",   "bench=" + QString::fromStdString(slot),
                         "--boards", "1",
                         "--report", path + "/runs.jsonl"};
  options += QString("-c --br 115200 -i STM32_High-density_512K -e --all -d --fn").split(' ');
  options += {path + "/app.hex", "-s", "--a", "0807F800", "--counter", path + "/c.txt"};
  window.Start(VARNEL_LOADER_PATH, options);
  Await([&] { return !window.Tiles().empty(); });
  QTest::mouseClick(window.PauseButton(), Qt::LeftButton);
  Await([&] { return window.Paused(); });
  EXPECT_EQ(window.Tiles()[0]->Model().Instruction, "PAUSED");
  // A lot scanned while paused: the board after it carries it.
  window.LotField()->setText("L2027-0104");
  QTest::keyClick(window.LotField(), Qt::Key_Return);
  e2e::DevSim board(VARNEL_DEVSIM_PATH, {"--link", slot, "--uid", "57494E444F57000000000001"},
                    folder + "/trace");
  // Paused: the board on the slot is not taken (a slot looks every 0.3 s).
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 1500) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  EXPECT_EQ(window.Tiles()[0]->Model().State, "waiting");
  EXPECT_TRUE(Records(folder + "/runs.jsonl").empty());
  QTest::mouseClick(window.PauseButton(), Qt::LeftButton);
  // Until the station has ended (--boards 1).
  Await([&] { return !window.Running(); });
  QCoreApplication::processEvents();
  ASSERT_EQ(window.Tiles().size(), 1u) << window.TotalsText().toStdString();
  const TileModel& tile = window.Tiles()[0]->Model();
  EXPECT_EQ(tile.State, "ok") << tile.Cause.toStdString();
  EXPECT_EQ(tile.Name, "bench");
  EXPECT_EQ(tile.Port.toStdString(), slot);
  EXPECT_EQ(tile.Word, "PASS");
  EXPECT_EQ(tile.Serial, "#500");
  EXPECT_FALSE(window.Paused());
  EXPECT_TRUE(window.TotalsText().startsWith("BOARDS 1, PASS 1, FAIL 0, YIELD 100.0 %"))
      << window.TotalsText().toStdString();
  const std::vector<nlohmann::json> records = Records(folder + "/runs.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["tags"]["lot"], "L2027-0104") << records[0].dump();
}

}  // namespace
}  // namespace varnel::app
