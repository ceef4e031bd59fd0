// The station window: tiles drawn from the JSON objects of varnel-loader --station --json.
#include "app/station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>

#include <csignal>
#endif

namespace varnel::app {
namespace {

constexpr int kGap = 6;

QColor StateColour(const QString& state) {
  if (state == "flashing") return QColor("#9cc3ff");
  if (state == "ok") return QColor("#7fd67f");
  if (state == "failed") return QColor("#ff8080");
  if (state == "port-problem" || state == "ledger-unreachable") return QColor("#f5c26b");
  return QColor("#d8d8d8");  // waiting
}

QFont TileFont(int pixels, bool bold) {
  QFont font("DejaVu Sans");
  font.setPixelSize(std::max(pixels, 6));
  font.setBold(bold);
  // Bold capitals a little apart stay apart on a monitor seen from a distance.
  if (bold) font.setLetterSpacing(QFont::PercentageSpacing, 104);
  return font;
}

// The largest type up to `pixels` at which `text` fits in `width`.
int FitPixels(const QString& text, int pixels, int width, bool bold) {
  if (text.isEmpty() || width <= 0) return pixels;
  const int wide = QFontMetrics(TileFont(pixels, bold)).horizontalAdvance(text);
  if (wide <= width) return pixels;
  return std::max(6, static_cast<int>(std::floor(pixels * static_cast<double>(width) / wide)));
}

// The rows of a tile, as parts of its height (the rest is its margins).
struct Rows {
  double Header = 0.11, Word = 0.3, Instruction = 0.11, Serial = 0.22, Cause = 0.14, Last = 0.09;
};

// A failed board's tile has a heavy frame: the state by shape, not by colour alone.
int FrameWidth(bool failed, int height) {
  return failed ? std::max(3, height / 45) : std::max(1, height / 120);
}

// Inside the frame, with room for the heaviest one.
int Margin(int width, int height) {
  return std::max(3, std::min(width, height) / 30) + FrameWidth(true, height);
}

// The room between the shape and the state word, for the shape not to read as a letter.
int ShapeGap(int rowHeight) {
  return std::max(kGap, rowHeight / 4);
}

// The shape beside the state word, in `box`: a ring (waiting), a triangle (flashing), a tick
// (pass), a cross (fail), a triangle with a bar (no port).
void DrawShape(QPainter& painter, const QString& state, const QRectF& box) {
  const double pen = std::max(2.0, box.height() / 7);
  painter.setPen(QPen(Qt::black, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QRectF in = box.adjusted(pen, pen, -pen, -pen);
  if (state == "ok") {
    QPainterPath tick;
    tick.moveTo(in.left(), in.center().y());
    tick.lineTo(in.left() + in.width() * 0.38, in.bottom());
    tick.lineTo(in.right(), in.top());
    painter.drawPath(tick);
  } else if (state == "failed") {
    painter.drawLine(in.topLeft(), in.bottomRight());
    painter.drawLine(in.topRight(), in.bottomLeft());
  } else if (state == "flashing") {
    painter.setBrush(Qt::black);
    painter.drawPolygon(
        QPolygonF({in.topLeft(), QPointF(in.right(), in.center().y()), in.bottomLeft()}));
  } else if (state == "port-problem" || state == "ledger-unreachable") {
    painter.drawPolygon(
        QPolygonF({QPointF(in.center().x(), in.top()), in.bottomRight(), in.bottomLeft()}));
  } else {
    painter.drawEllipse(in);
  }
}

// The totals along the bottom: one cell each, the type fitted to the bar.
class TotalsBar : public QWidget {
 public:
  explicit TotalsBar(QWidget* parent) : QWidget(parent) {}
  QStringList Cells;
  bool Paused = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#202020"));
    QStringList cells = Cells;
    if (Paused) cells.prepend("PAUSED");
    if (cells.isEmpty()) return;
    const int cell = width() / static_cast<int>(cells.size());
    int pixels = height() * 6 / 10;
    for (const QString& text : cells)
      pixels = std::min(pixels, FitPixels(text, pixels, cell - 12, true));
    painter.setFont(TileFont(pixels, true));
    for (int i = 0; i < cells.size(); ++i) {
      const QRect box(i * cell, 0, cell, height());
      if (Paused && i == 0) painter.fillRect(box.adjusted(2, 2, -2, -2), QColor("#f5c26b"));
      painter.setPen(Paused && i == 0 ? Qt::black : Qt::white);
      painter.drawText(box, Qt::AlignCenter, cells[i]);
    }
  }
};

// Two short beeps for a failure, one for a pass.
void Beep(bool passed) {
  QApplication::beep();
  if (!passed) QTimer::singleShot(180, [] { QApplication::beep(); });
}

}  // namespace

TileFonts FontsForTile(int width, int height) {
  const Rows rows;
  const int inner = width - 2 * Margin(width, height);
  TileFonts fonts;
  fonts.Header = static_cast<int>(height * rows.Header * 0.8);
  // The state word shares its row with its shape, a square of the row's height.
  const int wordRow = static_cast<int>(height * rows.Word);
  fonts.Word = FitPixels(kWidestStateWord, static_cast<int>(wordRow * 0.8),
                         inner - wordRow - ShapeGap(wordRow), true);
  fonts.Instruction =
      FitPixels("REMOVE BOARD", static_cast<int>(height * rows.Instruction * 0.8), inner, true);
  fonts.Serial =
      FitPixels(kWidestSerial, static_cast<int>(height * rows.Serial * 0.8), inner, true);
  fonts.Small = std::max(6, static_cast<int>(height * rows.Last * 0.75));
  return fonts;
}

SlotTile::SlotTile(QWidget* parent) : QWidget(parent) {}

void SlotTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int w = width();
  const int h = height();
  const int margin = Margin(w, h);
  painter.fillRect(rect(), StateColour(model_.State));
  const int frame = FrameWidth(model_.State == "failed", h);
  painter.setPen(QPen(Qt::black, frame));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(frame / 2.0, frame / 2.0, w - frame, h - frame));

  const Rows rows;
  const TileFonts fonts = FontsForTile(w, h);
  const int inner = w - 2 * margin;
  double y = margin * 0.5;
  auto row = [&](double part) {
    const QRect box(margin, static_cast<int>(y), inner, static_cast<int>(h * part));
    y += h * part;
    return box;
  };
  painter.setPen(Qt::black);
  // The header: the number, then the name cut in the middle when it is long.
  const QRect header = row(rows.Header);
  painter.setFont(TileFont(fonts.Header, true));
  const QString number = QString::number(model_.Number);
  const QFontMetrics headerMetrics(painter.font());
  const int numberWidth = headerMetrics.horizontalAdvance(number + "  ");
  painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, number);
  painter.setFont(TileFont(fonts.Header, false));
  painter.drawText(header.adjusted(numberWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(painter.font())
                       .elidedText(model_.Name, Qt::ElideMiddle, header.width() - numberWidth));

  const QRect word = row(rows.Word);
  DrawShape(painter, model_.State, QRectF(word.left(), word.top(), word.height(), word.height()));
  painter.setPen(Qt::black);
  // The word as large as it fits: PASS and FAIL larger than FLASHING 42 %, never below the type
  // every word fits at.
  const int wordPixels =
      std::max(fonts.Word, FitPixels(model_.Word, static_cast<int>(word.height() * 0.8),
                                     word.width() - word.height() - ShapeGap(word.height()), true));
  painter.setFont(TileFont(wordPixels, true));
  painter.drawText(word.adjusted(word.height() + ShapeGap(word.height()), 0, 0, 0),
                   Qt::AlignLeft | Qt::AlignVCenter, model_.Word);

  const QRect instruction = row(rows.Instruction);
  if (model_.State == "flashing") {
    // The progress bar, the engine's status on it.
    const QRect bar =
        instruction.adjusted(0, instruction.height() / 8, 0, -instruction.height() / 8);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::white);
    painter.drawRect(bar);
    painter.fillRect(QRect(bar.left(), bar.top(), bar.width() * model_.Percent / 100, bar.height()),
                     QColor("#2f6fd6"));
    painter.setFont(TileFont(fonts.Small, false));
    painter.setPen(Qt::black);
    painter.drawText(bar.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     model_.Instruction);
  } else {
    painter.setFont(TileFont(fonts.Instruction, true));
    painter.drawText(instruction, Qt::AlignLeft | Qt::AlignVCenter, model_.Instruction);
  }

  const QRect serial = row(rows.Serial);
  painter.setFont(TileFont(FitPixels(model_.Serial, fonts.Serial, inner, true), true));
  painter.drawText(serial, Qt::AlignLeft | Qt::AlignVCenter, model_.Serial);

  painter.setFont(TileFont(fonts.Small, false));
  const QFontMetrics small(painter.font());
  // The cause on up to two lines, the rest cut off.
  const QRect cause = row(rows.Cause);
  QString shown = model_.Cause;
  const int room = cause.width() * 2 - small.averageCharWidth() * 4;
  if (small.horizontalAdvance(shown) > room) shown = small.elidedText(shown, Qt::ElideRight, room);
  painter.drawText(cause, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, shown);
  const QRect last = row(rows.Last);
  painter.drawText(last, Qt::AlignLeft | Qt::AlignVCenter,
                   small.elidedText(model_.Last, Qt::ElideRight, last.width()));
}

StationWindow::StationWindow(QWidget* parent) : QWidget(parent), play_(Beep) {
  setWindowTitle("Varnel Flash Loader station");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kGap, kGap, kGap, kGap);
  layout->setSpacing(kGap);
  auto* controls = new QHBoxLayout;
  pause_ = new QPushButton("Pause", this);
  pause_->setToolTip("No new board starts; the boards being flashed end");
  sound_ = new QCheckBox("Sound", this);
  sound_->setChecked(true);
  lot_ = new QLineEdit(this);
  lot_->setPlaceholderText("Lot or work order (typed or scanned, then Enter)");
  jobLabel_ = new QLabel(this);
  controls->addWidget(jobLabel_);
  controls->addWidget(pause_);
  controls->addWidget(sound_);
  controls->addWidget(new QLabel("Lot:", this));
  controls->addWidget(lot_, 1);
  layout->addLayout(controls);
  tilesArea_ = new QWidget(this);
  layout->addWidget(tilesArea_, 1);
  totalsBar_ = new TotalsBar(this);
  layout->addWidget(totalsBar_);
  DrawTotals();

  connect(pause_, &QPushButton::clicked, this, [this] {
    const bool pause = pause_->text() == "Pause";
    pause_->setText(pause ? "Resume" : "Pause");
    Tell(pause ? "pause\n" : "resume\n");
  });
  // A barcode scanner types the lot and Enter; the value goes into the following records.
  connect(lot_, &QLineEdit::returnPressed, this, [this] {
    QString value = lot_->text().simplified();
    value.remove('\n');
    Tell("lot=" + value.toUtf8() + "\n");
  });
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

void StationWindow::Tell(const QByteArray& line) {
  if (process_.state() == QProcess::Running) process_.write(line);
}

SlotTile* StationWindow::TileFor(int slot) {
  while (tiles_.size() < static_cast<std::size_t>(slot)) {
    auto* tile = new SlotTile(tilesArea_);
    tile->Model().Number = static_cast<int>(tiles_.size()) + 1;
    tiles_.push_back(tile);
    tile->show();
    Arrange();
  }
  return tiles_[static_cast<std::size_t>(slot - 1)];
}

void StationWindow::Arrange() {
  const int count = static_cast<int>(tiles_.size());
  if (count == 0) return;
  const int width = tilesArea_->width();
  const int height = tilesArea_->height();
  const int columns = ColumnsFor(count, width, height);
  const int lines = (count + columns - 1) / columns;
  const int tileWidth = (width - (columns - 1) * kGap) / columns;
  const int tileHeight = (height - (lines - 1) * kGap) / lines;
  for (int i = 0; i < count; ++i) {
    tiles_[static_cast<std::size_t>(i)]->setGeometry((i % columns) * (tileWidth + kGap),
                                                     (i / columns) * (tileHeight + kGap), tileWidth,
                                                     tileHeight);
  }
}

void StationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  totalsBar_->setFixedHeight(std::clamp(height() / 11, 28, 120));
  // The area has its new size once the layout has run.
  QTimer::singleShot(0, this, [this] { Arrange(); });
  Arrange();
}

QString StationWindow::TotalsText() const {
  return static_cast<TotalsBar*>(totalsBar_)->Cells.join(", ") + (ended_ ? " (ended)" : "");
}

void StationWindow::DrawTotals() {
  auto* bar = static_cast<TotalsBar*>(totalsBar_);
  bar->Cells.clear();
  for (const std::string& cell : board_.TotalsCells()) bar->Cells << QString::fromStdString(cell);
  bar->Paused = paused_;
  bar->update();
}

void StationWindow::Take(const QByteArray& line) {
  const StationChange change =
      board_.Take(line.toStdString(), QTime::currentTime().toString("HH:mm:ss").toStdString());
  if (change == StationChange::None) return;
  if (change == StationChange::Job) {
    job_ = QString::fromStdString(board_.Job());
    setWindowTitle("Varnel Flash Loader station - " + job_);
    jobLabel_->setText("Job: " + job_);
    return;
  }
  paused_ = board_.Paused();
  ended_ = board_.Ended();
  if (change == StationChange::Paused) pause_->setText(paused_ ? "Resume" : "Pause");
  const std::vector<SlotTileTexts>& texts = board_.Tiles();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SlotTile* tile = TileFor(static_cast<int>(i) + 1);
    const SlotTileTexts& from = texts[i];
    TileModel& model = tile->Model();
    model.Number = from.Number;
    model.Name = QString::fromStdString(from.Name);
    model.Port = QString::fromStdString(from.Port);
    model.State = QString::fromStdString(from.State);
    model.Word = QString::fromStdString(from.Word);
    model.Percent = from.Percent;
    model.Instruction = QString::fromStdString(from.Instruction);
    model.Serial = QString::fromStdString(from.Serial);
    model.Cause = QString::fromStdString(from.Cause);
    model.Last = QString::fromStdString(from.Last);
    tile->update();
  }
  DrawTotals();
  if (board_.BoardEnded() && sound_->isChecked() && play_) play_(board_.BoardPassed());
}

// Output arrives in pieces that need not end at a line. Each complete line goes to Take, and the
// rest waits in pending_ for the next piece: "A\nB" draws A and keeps B.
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
  // This only asks the process to end, so the event is ignored and the window stays. The finished
  // handler in the constructor closes it later.
  process_.terminate();
  event->ignore();
}

int RunStationWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList options;
  bool fullScreen = false;
  bool sound = true;
  for (int i = 2; i < argc; ++i) {
    const QString word = QString::fromLocal8Bit(argv[i]);
    // The window's own options, before the station's -c.
    if (word == "--fullscreen" && !options.contains("-c")) {
      fullScreen = true;
    } else if (word == "--no-sound" && !options.contains("-c")) {
      sound = false;
    } else {
      options << word;
    }
  }
  StationWindow window;
  window.SoundSwitch()->setChecked(sound);
  window.resize(1280, 800);
  if (fullScreen) {
    window.showFullScreen();
  } else {
    window.show();
  }
  window.Start(QDir(QApplication::applicationDirPath()).filePath("varnel-loader"), options);
  return QApplication::exec();
}

}  // namespace varnel::app
