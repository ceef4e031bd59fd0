// The station window: tiles drawn from the JSON objects of varnel-loader --station --json.
#include "app/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>

#include <csignal>
#endif

namespace varnel::app {
namespace {

constexpr int kColumns = 4;

// The tile's colour for a slot's state.
QString StateColour(const QString& state) {
  if (state == "flashing") return "#9cc3ff";
  if (state == "ok") return "#8fd18f";
  if (state == "failed") return "#f08080";
  if (state == "port-problem" || state == "ledger-unreachable") return "#f5c26b";
  return "#d8d8d8";  // waiting
}

QString StateText(const QJsonObject& change) {
  const QString state = change["state"].toString();
  if (state == "flashing") return "flashing " + change["status"].toString();
  if (state == "ok") return "ok, remove the board";
  if (state == "failed") return "FAILED, remove the board";
  if (state == "port-problem") return "cannot open the port; trying again";
  if (state == "ledger-unreachable") return "ledger unreachable; trying again";
  return "waiting";
}

}  // namespace

StationWindow::StationWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle("Varnel Flash Loader station");
  auto* layout = new QVBoxLayout(this);
  grid_ = new QGridLayout;
  layout->addLayout(grid_);
  totals_ = new QLabel("boards 0, ok 0, failed 0", this);
  layout->addWidget(totals_);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(&process_, &QProcess::readyReadStandardOutput, this, &StationWindow::ReadOutput);
  connect(&process_, &QProcess::finished, this, [this](int status, QProcess::ExitStatus) {
    ReadOutput();
    setWindowTitle(windowTitle() + " (ended, status " + QString::number(status) + ")");
    if (property("closing").toBool()) close();
  });
}

void StationWindow::Start(const QString& program, const QStringList& options) {
  // The station ends with the window, however the window ends: its standard input is a pipe
  // from this process, closed by the system when the window has gone, and on Linux the station
  // is sent SIGTERM when its parent dies. Either ends it like Ctrl+C: the boards under way are
  // finished and their records written; no orphan goes on flashing.
  QStringList arguments = {"--station", "--json", "--end-with-input"};
  arguments += options;
#ifdef Q_OS_LINUX
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
  process_.start(program, arguments);
}

StationWindow::Tile& StationWindow::TileFor(int slot) {
  while (tiles_.size() < static_cast<std::size_t>(slot)) {
    Tile tile;
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    auto* column = new QVBoxLayout(frame);
    tile.Frame = frame;
    tile.Port = new QLabel(frame);
    tile.State = new QLabel("waiting", frame);
    tile.Progress = new QProgressBar(frame);
    tile.Progress->setRange(0, 100);
    tile.Serial = new QLabel(frame);
    tile.Result = new QLabel(frame);
    tile.Result->setWordWrap(true);
    for (QWidget* part : {static_cast<QWidget*>(tile.Port), static_cast<QWidget*>(tile.State),
                          static_cast<QWidget*>(tile.Progress), static_cast<QWidget*>(tile.Serial),
                          static_cast<QWidget*>(tile.Result)}) {
      column->addWidget(part);
    }
    const int index = static_cast<int>(tiles_.size());
    grid_->addWidget(frame, index / kColumns, index % kColumns);
    tiles_.push_back(tile);
  }
  return tiles_[static_cast<std::size_t>(slot - 1)];
}

void StationWindow::Take(const QByteArray& line) {
  const QJsonObject object = QJsonDocument::fromJson(line).object();
  if (object.contains("totals")) {
    const QJsonObject totals = object["totals"].toObject();
    totals_->setText(QString("boards %1, ok %2, failed %3, %4 boards per hour (ended)")
                         .arg(totals["boards"].toInt())
                         .arg(totals["ok"].toInt())
                         .arg(totals["failed"].toInt())
                         .arg(totals["boards_per_hour"].toDouble(), 0, 'f', 1));
    return;
  }
  const int slot = object["slot"].toInt();
  if (slot < 1) return;
  Tile& tile = TileFor(slot);
  const QString state = object["state"].toString();
  tile.Frame->setProperty("state", state);
  tile.Frame->setStyleSheet("QFrame { background: " + StateColour(state) + "; }");
  tile.Port->setText(object["port"].toString());
  tile.State->setText(StateText(object));
  const QString percent = object["percent"].toString();
  if (state == "flashing") {
    tile.Progress->setValue(percent.isEmpty() ? 0 : percent.chopped(1).toInt());
  } else {
    tile.Progress->setValue(state == "ok" ? 100 : 0);
  }
  // The serial number and the last result stay until the next board has one.
  if (object.contains("serial")) {
    tile.Serial->setText("#" + QString::number(object["serial"].toInteger()));
  }
  if (state == "ok") {
    tile.Result->setText(QString("ok in %1 s").arg(object["seconds"].toDouble(), 0, 'f', 1));
  } else if (state == "failed" || state == "port-problem" || state == "ledger-unreachable") {
    tile.Result->setText(object["result"].toString() + ": " + object["cause"].toString());
  }
  const int boards = object["boards"].toInt();
  const int ok = object["ok"].toInt();
  totals_->setText(QString("boards %1, ok %2, failed %3, yield %4 %")
                       .arg(boards)
                       .arg(ok)
                       .arg(object["failed"].toInt())
                       .arg(boards > 0 ? 100.0 * ok / boards : 0.0, 0, 'f', 1));
}

void StationWindow::ReadOutput() {
  pending_ += process_.readAllStandardOutput();
  for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
    Take(pending_.left(end));
    pending_.remove(0, end + 1);
  }
}

void StationWindow::closeEvent(QCloseEvent* event) {
  if (process_.state() == QProcess::NotRunning) {
    event->accept();
    return;
  }
  // The boards being flashed are finished first; the window closes when the station has ended.
  setProperty("closing", true);
  process_.terminate();
  event->ignore();
}

int RunStationWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList options;
  for (int i = 2; i < argc; ++i) options << QString::fromLocal8Bit(argv[i]);
  StationWindow window;
  window.resize(900, 400);
  window.show();
  window.Start(QDir(QApplication::applicationDirPath()).filePath("varnel-loader"), options);
  return QApplication::exec();
}

}  // namespace varnel::app
