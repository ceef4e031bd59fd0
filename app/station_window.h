// VarnelFlashLoader --station: the production station in a window, a tile per slot, made to be
// read from across the room. The station itself is varnel-loader --station --json beside this
// program; the window starts it with the same options, draws each JSON object it prints and
// writes the operator's pause, resume and lot to its standard input. Closing the window asks the
// station to stop (SIGTERM): the boards being flashed are finished and recorded first.
//
// Each tile shows the slot's number and name, a big state word (WAITING, FLASHING 42 %, PASS,
// FAIL) with a shape of its own beside it (a ring, a triangle, a tick, a cross) and a colour,
// REMOVE BOARD while a flashed board is still on its slot, the board's serial number in large
// type, the cause of a failure, and when the last board ended. Type grows with the window and
// shrinks with the number of slots (1 to 32); the totals run along the bottom in large type.
#pragma once

#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/station_tiles.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel::app {

// What a tile shows, as texts (the tests read them).
struct TileModel {
  int Number = 0;
  QString Name;  // the slot's name, else its port
  QString Port;
  QString State = "waiting";  // as the station says it: waiting, flashing, ok, failed, port-problem
  QString Word = "WAITING";   // the big state word
  int Percent = 0;            // while flashing
  QString Instruction;        // REMOVE BOARD, the engine's status while flashing, TRYING AGAIN
  QString Serial;             // "#1003" for the board that ended; empty while the next one runs
  QString Cause;              // why the board failed or the port cannot be opened
  QString Last;               // "last 10:42:13 PASS #1003, 12.4 s"
};

// The type sizes of a tile, in pixels, for its size.
struct TileFonts {
  int Header = 0;
  int Word = 0;
  int Instruction = 0;
  int Serial = 0;
  int Small = 0;  // the cause and the last board
};
TileFonts FontsForTile(int width, int height);

class SlotTile : public QWidget {
 public:
  explicit SlotTile(QWidget* parent);
  TileModel& Model() { return model_; }
  const TileModel& Model() const { return model_; }
  TileFonts Fonts() const { return FontsForTile(width(), height()); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TileModel model_;
};

class StationWindow : public QWidget {
 public:
  explicit StationWindow(QWidget* parent = nullptr);

  // Starts `program` (varnel-loader) with --station, --json and `options`.
  void Start(const QString& program, const QStringList& options);
  // Draws one object of the station's output (a change of a slot, the pause, or the totals).
  void Take(const QByteArray& line);

  const std::vector<SlotTile*>& Tiles() const { return tiles_; }
  QString TotalsText() const;
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  bool Paused() const { return paused_; }
  QPushButton* PauseButton() const { return pause_; }
  QCheckBox* SoundSwitch() const { return sound_; }
  QLineEdit* LotField() const { return lot_; }
  QString Job() const { return job_; }
  // What plays at the end of a board (true: it passed); a short beep, two for a failure, unless
  // a test gives its own.
  void SetSound(std::function<void(bool)> play) { play_ = std::move(play); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SlotTile* TileFor(int slot);
  void ReadOutput();
  void Arrange();
  void Tell(const QByteArray& line);
  void DrawTotals();

  QWidget* tilesArea_;
  QWidget* totalsBar_;
  QPushButton* pause_;
  QCheckBox* sound_;
  QLineEdit* lot_;
  QLabel* jobLabel_;
  QString job_;
  std::vector<SlotTile*> tiles_;
  QProcess process_;
  QByteArray pending_;
  std::function<void(bool)> play_;
  bool paused_ = false;
  bool ended_ = false;
  StationBoard board_;
};

// VarnelFlashLoader --station [--fullscreen] [--no-sound] OPTIONS...: the window on the station;
// the exit status when it closes.
int RunStationWindow(int argc, char** argv);

}  // namespace varnel::app
