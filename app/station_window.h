// VarnelFlashLoader --station: the production station in a window, a tile per slot. The station
// itself is varnel-loader --station --json beside this program; the window starts it with the
// same options and draws each JSON object it prints. Closing the window asks the station to stop
// (SIGTERM): the boards being flashed are finished and recorded first.
#pragma once

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>
#include <vector>

class QGridLayout;

namespace varnel::app {

class StationWindow : public QWidget {
 public:
  explicit StationWindow(QWidget* parent = nullptr);

  // Starts `program` (varnel-loader) with --station, --json and `options`.
  void Start(const QString& program, const QStringList& options);
  // Draws one object of the station's output (a change of a slot, or the totals).
  void Take(const QByteArray& line);

  // What a tile shows, for the tests.
  struct Tile {
    QWidget* Frame = nullptr;
    QLabel* Port = nullptr;
    QLabel* State = nullptr;
    QProgressBar* Progress = nullptr;
    QLabel* Serial = nullptr;
    QLabel* Result = nullptr;
  };
  const std::vector<Tile>& Tiles() const { return tiles_; }
  QString TotalsText() const { return totals_->text(); }
  bool Running() const { return process_.state() != QProcess::NotRunning; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Tile& TileFor(int slot);
  void ReadOutput();

  QGridLayout* grid_;
  QLabel* totals_;
  std::vector<Tile> tiles_;
  QProcess process_;
  QByteArray pending_;
};

// VarnelFlashLoader --station OPTIONS...: the window on the station; the exit status when it
// closes.
int RunStationWindow(int argc, char** argv);

}  // namespace varnel::app
