// The station's tiles and totals without a toolkit: each JSON object that varnel-loader --station
// --json prints is taken into the state of one slot, the pause, the job or the totals; the
// windows (Qt, Win32) only draw these texts.
#pragma once

#include <string>
#include <vector>

namespace varnel::app {

// What a tile shows, as texts.
struct SlotTileTexts {
  int Number = 0;
  std::string Name;  // the slot's name, else its port
  std::string Port;
  std::string State = "waiting";  // as the station says it: waiting, flashing, ok, failed, ...
  std::string Word = "WAITING";   // the big state word
  int Percent = 0;                // while flashing
  std::string Instruction = "PLACE A BOARD";  // REMOVE BOARD, the status while flashing, ...
  std::string Serial;  // "#1003" for the board that ended; empty while the next one runs
  std::string Cause;   // why the board failed or the port cannot be opened
  std::string Last;    // "last 10:42:13 PASS #1003, 12.4 s"
};

// What one object of the station's output changed.
enum class StationChange { None, Slot, Paused, Job, Totals };

class StationBoard {
 public:
  // Takes one line of the station's output; `clock` is the time of day ("10:42:13") that a board
  // ending now is shown with. Lines that are not a station object change nothing.
  StationChange Take(const std::string& line, const std::string& clock);

  const std::vector<SlotTileTexts>& Tiles() const { return tiles_; }
  // The slot the last Slot change was about (0-based), and whether a board ended with it.
  std::size_t LastSlot() const { return lastSlot_; }
  bool BoardEnded() const { return boardEnded_; }
  bool BoardPassed() const { return boardPassed_; }
  bool Paused() const { return paused_; }
  bool Ended() const { return ended_; }
  const std::string& Job() const { return job_; }
  // BOARDS n, PASS n, FAIL n, YIELD x %, x / HOUR ("-" while not known).
  std::vector<std::string> TotalsCells() const;

 private:
  std::vector<SlotTileTexts> tiles_;
  std::size_t lastSlot_ = 0;
  bool boardEnded_ = false;
  bool boardPassed_ = false;
  bool paused_ = false;
  bool ended_ = false;
  std::string job_;
  int boards_ = 0;
  int ok_ = 0;
  int failed_ = 0;
  double perHour_ = -1;  // not yet known
};

// How many columns `count` tiles take in an area of `width` by `height`: the arrangement whose
// tiles are largest at the tile's own proportions (about 2.2 : 1).
int ColumnsFor(int count, int width, int height);

// The state word's and the serial number's widest texts: every word fits at the type that fits
// these.
inline constexpr const char* kWidestStateWord = "FLASHING 100 %";
inline constexpr const char* kWidestSerial = "#0000000";

}  // namespace varnel::app
