// The station's JSON objects taken into tile texts and totals, without a window.
#include "app/station_tiles.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel::app {
namespace {

std::string Joined(const std::vector<std::string>& cells) {
  std::string text;
  for (const std::string& cell : cells) text += (text.empty() ? "" : ", ") + cell;
  return text;
}

TEST(StationBoard, TakesEachStateIntoItsTile) {
  struct Case {
    const char* Line;
    std::size_t Slot;
    const char* Word;
    const char* Instruction;
    const char* Serial;
    const char* Cause;
    int Percent;
  };
  const Case cases[] = {
      {R"({"slot":2,"port":"/dev/ttyUSB1","state":"waiting"})", 1, "WAITING", "PLACE A BOARD", "",
       "", 0},
      {R"({"slot":1,"port":"p1","name":"left","state":"flashing","percent":"42%","status":"Writing"})",
       0, "FLASHING 42 %", "Writing", "", "", 42},
      {R"({"slot":1,"port":"p1","state":"flashing","percent":"180%"})", 0, "FLASHING 100 %", "", "",
       "", 100},
      {R"({"slot":1,"port":"p1","state":"ok","serial":1003,"seconds":12.4})", 0, "PASS",
       "REMOVE BOARD", "#1003", "", 100},
      {R"({"slot":2,"port":"p2","state":"failed","result":"verify","cause":"byte 0x10 differs"})",
       1, "FAIL", "REMOVE BOARD", "", "verify: byte 0x10 differs", 0},
      {R"({"slot":3,"port":"p3","state":"port-problem","cause":"busy"})", 2, "NO PORT",
       "TRYING AGAIN", "", "busy", 0},
      {R"({"slot":3,"port":"p3","state":"ledger-unreachable","cause":"refused"})", 2, "NO LEDGER",
       "TRYING AGAIN", "", "refused", 0},
  };
  StationBoard board;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(board.Take(c.Line, "10:42:13"), StationChange::Slot);
    ASSERT_GT(board.Tiles().size(), c.Slot);
    const SlotTileTexts& tile = board.Tiles()[c.Slot];
    EXPECT_EQ(tile.Number, static_cast<int>(c.Slot) + 1);
    EXPECT_EQ(tile.Word, c.Word);
    EXPECT_EQ(tile.Instruction, c.Instruction);
    EXPECT_EQ(tile.Serial, c.Serial);
    EXPECT_EQ(tile.Cause, c.Cause);
    if (tile.State == "flashing") {
      EXPECT_EQ(tile.Percent, c.Percent);
    }
  }
  EXPECT_EQ(board.Tiles()[0].Name, "p1") << "a slot without a name shows its port";
  EXPECT_EQ(board.Tiles()[0].Last, "last 10:42:13 PASS #1003, 12.4 s");
}

TEST(StationBoard, TellsABoardEndOnceAndKeepsTheTotals) {
  StationBoard board;
  EXPECT_EQ(Joined(board.TotalsCells()), "BOARDS 0, PASS 0, FAIL 0, YIELD -, - / HOUR");
  const std::string ok =
      R"({"slot":1,"port":"p","state":"ok","boards":2,"ok":1,"failed":1,"boards_per_hour":120.0})";
  board.Take(ok, "t");
  EXPECT_TRUE(board.BoardEnded());
  EXPECT_TRUE(board.BoardPassed());
  board.Take(ok, "t");
  EXPECT_FALSE(board.BoardEnded()) << "the same state again is no second board";
  EXPECT_EQ(Joined(board.TotalsCells()), "BOARDS 2, PASS 1, FAIL 1, YIELD 50.0 %, 120.0 / HOUR");
  board.Take(R"({"slot":1,"port":"p","state":"failed","boards":3,"ok":1,"failed":2})", "t");
  EXPECT_TRUE(board.BoardEnded());
  EXPECT_FALSE(board.BoardPassed());
  EXPECT_EQ(Joined(board.TotalsCells()), "BOARDS 3, PASS 1, FAIL 2, YIELD 33.3 %, - / HOUR");

  EXPECT_EQ(board.Take(R"({"job":{"name":"Line 3 rev C","sha256":"ab"}})", "t"),
            StationChange::Job);
  EXPECT_EQ(board.Job(), "Line 3 rev C");
  board.Take(R"({"slot":2,"port":"q","state":"waiting"})", "t");
  EXPECT_EQ(board.Take(R"({"paused":true})", "t"), StationChange::Paused);
  EXPECT_TRUE(board.Paused());
  EXPECT_EQ(board.Tiles()[1].Instruction, "PAUSED");
  EXPECT_EQ(board.Tiles()[0].Instruction, "REMOVE BOARD") << "an ended board still asks";
  board.Take(R"({"paused":false})", "t");
  EXPECT_EQ(board.Tiles()[1].Instruction, "PLACE A BOARD");
  EXPECT_FALSE(board.Ended());
  EXPECT_EQ(board.Take(R"({"totals":{"boards":3,"ok":1,"failed":2,"boards_per_hour":60.0}})", "t"),
            StationChange::Totals);
  EXPECT_TRUE(board.Ended());
  EXPECT_EQ(Joined(board.TotalsCells()), "BOARDS 3, PASS 1, FAIL 2, YIELD 33.3 %, 60.0 / HOUR");
}

TEST(StationBoard, IgnoresWhatIsNoStationObject) {
  StationBoard board;
  for (const char* line :
       {"", "not json", "[1,2]", R"({"slot":0,"state":"ok"})", R"({"slot":257,"state":"ok"})",
        R"({"slot":"1","state":"ok"})", R"({"totals":3})"}) {
    EXPECT_EQ(board.Take(line, "t"), StationChange::None) << line;
  }
  EXPECT_TRUE(board.Tiles().empty());
}

}  // namespace
}  // namespace varnel::app
