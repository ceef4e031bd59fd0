// The dialog against the simulated device: varnel-devsim on a pty, listed through VARNEL_PORTS,
// flashed by a real Load with the real engine.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dialog_helpers.h"
#include "engine/loader.h"
#include "link/port_table.h"

namespace varnel {
namespace {

using testing::Control;
using testing::DialogFixture;
using testing::PostClick;

// Forwards to the dialog and records what the engine reported.
class RecordingHost : public LoaderHost {
 public:
  // Keeps a reference only, so the wrapped host has to outlive the recorder.
  explicit RecordingHost(LoaderHost& inner) : inner_(inner) {}
  std::vector<std::string> Statuses, Percents;
  std::vector<int> Positions;
  int Pumps = 0;

  // The text is noted first and then passed on, so the dialog's controls change just as they would
  // without the recorder.
  void SetStatusText(const std::string& t) override {
    Statuses.push_back(t);
    inner_.SetStatusText(t);
  }
  void SetPercentText(const std::string& t) override {
    Percents.push_back(t);
    inner_.SetPercentText(t);
  }
  void ShowPercentText() override { inner_.ShowPercentText(); }
  void SetProgressRange(int lo, int hi) override { inner_.SetProgressRange(lo, hi); }
  void SetProgressPos(int p) override {
    Positions.push_back(p);
    inner_.SetProgressPos(p);
  }
  void ShowProgressBar() override { inner_.ShowProgressBar(); }
  // Counted before forwarding, because the inner call can deliver a queued click and run dialog
  // code before it returns.
  void PumpOneEvent() override {
    ++Pumps;
    inner_.PumpOneEvent();
  }
  void ShowMessageBox(const std::string& t) override { inner_.ShowMessageBox(t); }
  std::string ExecutablePath() override { return inner_.ExecutablePath(); }
  std::string Argv0() override { return inner_.Argv0(); }

 private:
  LoaderHost& inner_;
};

// Builds one Intel HEX record: length, two address bytes, type, payload and checksum, as hex
// digits after a colon. The length is a single byte, so a payload may hold at most 255 bytes. Type
// 4 at address 0 with payload 08 00 sums to 0x0E, its checksum is 0xF2, and the line is
// ":020000040800F2".
std::string HexRecord(int type, unsigned address, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(payload.size()),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                static_cast<uint8_t>(type)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  // The checksum brings the sum of all bytes to 0 modulo 256. When the low byte of the sum is
  // already 0, 0x100 is cut to 0 by the cast.
  bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  // Two digits and the terminating zero.
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\n";
}

// An Intel HEX file of `data` at the flash base 0x08000000.
void WriteHex(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path);
  // Sets the upper half of the address to 0x0800. The data records then carry only the low 16
  // bits, so the data must fit in 64 KiB.
  out << HexRecord(4, 0, {0x08, 0x00});
  for (std::size_t at = 0; at < data.size(); at += 16) {
    // The last record is shorter when the size is no multiple of 16; empty data gives no data
    // record at all.
    const std::size_t n = std::min<std::size_t>(16, data.size() - at);
    out << HexRecord(0, static_cast<unsigned>(at),
                     std::vector<uint8_t>(data.begin() + static_cast<long>(at),
                                          data.begin() + static_cast<long>(at + n)));
  }
  out << ":00000001FF\n";
}

class DevsimDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    saved_ = QDir::currentPath();
    // Started from another folder than the program's: the maps are found beside the program.
    QDir::setCurrent(work_.path());
    // Since 7 is odd, 256 successive bytes all differ: 3, 10, 17 and so on, reaching 255 at index
    // 36 and continuing with 6.
    for (std::size_t i = 0; i < 8192; ++i) image_.push_back(static_cast<uint8_t>(i * 7 + 3));
    hexPath_ = work_.filePath("app.hex").toStdString();
    WriteHex(hexPath_, image_);
  }
  // Runs after a failed test too, so the device process does not stay behind. The device is
  // stopped and the folder left before work_ removes it.
  void TearDown() override {
    StopDevice();
    QDir::setCurrent(saved_);
  }

  // Starts varnel-devsim with `extra` options and lists its pty as the only port.
  void StartDevice(const QStringList& extra) {
    dumpPath_ = work_.filePath("flash.bin");
    device_.setProgram(QCoreApplication::applicationDirPath() + "/varnel-devsim");
    device_.setArguments(QStringList{"--dump", dumpPath_} + extra);
    device_.start();
    ASSERT_TRUE(device_.waitForStarted(10000));
    // Output can arrive in pieces, so the wait goes on until a whole line is there. It ends early
    // when the device exits or stays silent for ten seconds, and the check of the path below then
    // fails.
    while (!device_.canReadLine() && device_.waitForReadyRead(10000)) {
    }
    const QString pty = QString::fromLocal8Bit(device_.readLine()).trimmed();
    ASSERT_TRUE(pty.startsWith("/dev/")) << pty.toStdString();
    // Replaces the value an earlier test left in this process's environment.
    setenv("VARNEL_PORTS", pty.toLocal8Bit().constData(), 1);
    pty_ = pty.toStdString();
  }

  // Waits for the process to end, so that a test reads the dump only afterwards. A second call
  // finds nothing running and does nothing, which TearDown relies on when the test has already
  // stopped the device.
  void StopDevice() {
    if (device_.state() != QProcess::NotRunning) {
      device_.terminate();
      device_.waitForFinished(10000);
    }
  }

  DialogServices Services(DialogFixture& f, RecordingHost*& recorder) {
    DialogServices s = f.Services(ListSerialPorts, {});
    s.RunLoader = [this, &f, &recorder](LoaderHost& host, const std::vector<std::string>& words) {
      f.Runs.push_back(words);
      RecordingHost rec(host);
      recorder = &rec;
      const int result = RunLoader(state_, rec, words);
      recorder = nullptr;
      statuses_ = rec.Statuses;
      percents_ = rec.Percents;
      positions_ = rec.Positions;
      pumps_ = rec.Pumps;
      return RunResult{result, state_.LastErrorText(), state_.LastError.Cause};
    };
    return s;
  }

  QTemporaryDir work_;
  QString saved_, dumpPath_;
  std::string pty_;  // the device's path, the only port
  QProcess device_;
  std::vector<uint8_t> image_;
  std::string hexPath_;
  LoaderState state_;
  std::vector<std::string> statuses_, percents_;
  std::vector<int> positions_;
  int pumps_ = 0;
};

TEST_F(DevsimDialog, SuccessfulLoadWritesTheFlash) {
  StartDevice({});
  DialogFixture f;
  RecordingHost* recorder = nullptr;
  CVarnelFlashLoaderDlg dialog(Services(f, recorder));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto* ports = Control<QComboBox>(dialog, 1001);
  ASSERT_EQ(ports->count(), 1);
  // The item shows the device's name and the vector carries its path.
  EXPECT_EQ(ports->currentText().toStdString(), pty_.substr(5));
  Control<QLineEdit>(dialog, 1002)->setText(QString::fromStdString(hexPath_));

  // A click on Load made while the run is under way reaches the dialog between two blocks of the
  // run (the timer fires at the first block's pump).
  int clicks = 0;
  QObject::connect(Control<QPushButton>(dialog, 1003), &QPushButton::clicked, [&] { ++clicks; });
  QTimer::singleShot(0, [&] { PostClick(Control<QPushButton>(dialog, 1003)); });
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  QCoreApplication::processEvents();

  // The button reports both clicks, the one that started the run and the queued one; refusing the
  // second is up to the dialog.
  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(f.Runs.size(), 1u);  // the queued click started no second run
  EXPECT_EQ(f.Runs[0][3], pty_);
  ASSERT_EQ(f.Boxes.size(), 1u);
  EXPECT_EQ(f.Boxes[0],
            (MessageBoxRequest{"Load", "Load completed successfully.", MessageIcon::Information}));
  EXPECT_EQ(statuses_, (std::vector<std::string>{"Erasing...", "Loading...", "Verifying..."}));
  ASSERT_FALSE(percents_.empty());
  EXPECT_EQ(percents_.front(), "0%");
  EXPECT_EQ(percents_.back(), "100%");
  ASSERT_FALSE(positions_.empty());
  EXPECT_EQ(positions_.front(), 0);
  // The last position belongs to the verify phase, which starts at 50 and stays below 100. Only
  // the text reaches "100%".
  EXPECT_GE(positions_.back(), 50);
  EXPECT_LT(positions_.back(), 100);
  // The queued click needs two pumps, one for its press and one for its release.
  EXPECT_GE(pumps_, 2);
  for (int id : {1004, 1005, 1007}) {
    EXPECT_FALSE(dialog.findChild<QWidget*>(QString::number(id))->isVisible()) << id;
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  StopDevice();
  std::ifstream dump(dumpPath_.toStdString(), std::ios::binary);
  const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(dump)),
                                   std::istreambuf_iterator<char>());
  // The dump may be longer than the image, so only its beginning is compared.
  ASSERT_GE(flash.size(), image_.size());
  EXPECT_TRUE(std::equal(image_.begin(), image_.end(), flash.begin()));
}

// A file name typed relative to the folder the dialog was started from, which holds no Map/.
TEST_F(DevsimDialog, ATypedRelativePathFromAnotherFolderLoads) {
  StartDevice({});
  // Without this the run could succeed with a map from the current folder and prove nothing about
  // the program's folder.
  ASSERT_FALSE(QDir(work_.path()).exists("Map"));
  DialogFixture f;
  RecordingHost* recorder = nullptr;
  CVarnelFlashLoaderDlg dialog(Services(f, recorder));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  Control<QLineEdit>(dialog, 1002)->setText("app.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  ASSERT_EQ(f.Runs.size(), 1u);
  // The name goes to the engine as typed and is not made absolute.
  EXPECT_EQ(f.Runs[0][22], "app.hex");
  ASSERT_EQ(f.Boxes.size(), 1u);
  EXPECT_EQ(f.Boxes[0],
            (MessageBoxRequest{"Load", "Load completed successfully.", MessageIcon::Information}))
      << f.Boxes[0].Text << " " << f.Boxes[0].Detail;
  StopDevice();
  std::ifstream dump(dumpPath_.toStdString(), std::ios::binary);
  const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(dump)),
                                   std::istreambuf_iterator<char>());
  ASSERT_GE(flash.size(), image_.size());
  EXPECT_TRUE(std::equal(image_.begin(), image_.end(), flash.begin()));
}

TEST_F(DevsimDialog, FailedDownloadShowsTheEnginesMessage) {
  // The device refuses the first WRITE MEMORY: the download fails after the engine has shown the
  // progress bar and the percentage.
  StartDevice({"--fault", "nack:31:1"});
  DialogFixture f;
  RecordingHost* recorder = nullptr;
  CVarnelFlashLoaderDlg dialog(Services(f, recorder));
  dialog.show();
  Control<QLineEdit>(dialog, 1002)->setText(QString::fromStdString(hexPath_));
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);

  ASSERT_EQ(f.Boxes.size(), 1u);
  // The message as it always was; the cause behind the box's details button.
  EXPECT_EQ(f.Boxes[0], (MessageBoxRequest{
                            "Load", "Error: The flash may be read protected.", MessageIcon::Error,
                            "WRITE MEMORY (0x31) at 0x08000000: NACK (0x1F) to the command "
                            "code"}));
  // No "Verifying...": the run ended inside the download.
  EXPECT_EQ(statuses_, (std::vector<std::string>{"Erasing...", "Loading..."}));
  ASSERT_FALSE(percents_.empty());
  EXPECT_EQ(percents_.front(), "0%");
  // The engine had shown these controls, so hiding them after a failure is left to the dialog.
  for (int id : {1004, 1005, 1007}) {
    EXPECT_FALSE(dialog.findChild<QWidget*>(QString::number(id))->isVisible()) << id;
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A protected device: the box keeps the engine's message, and the cause under it tells a dialog
// user what to run, not only option words.
TEST_F(DevsimDialog, AProtectedDeviceNamesTheWayOutForTheDialog) {
  const struct {
    QStringList Device;
    std::string Text;
    std::string Cause;
  } cases[] = {
      {{"--rdp"},
       "Error: Erase failed.",
       "read protection is on; remove it with varnel-loader -p --drp, which erases the flash "
       "(ERASE (0x43): NACK (0x1F) to the command code)"},
      {{"--wrp", "FFFFFFFC"},
       "Error: Some pages may be write protected.",
       "pages 0-3 (0x08000000-0x08001FFF) are write protected; remove the protection with "
       "varnel-loader -p --dwp (read-back differs at 0x08000000: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Device.join(' ').toStdString());
    StartDevice(c.Device);
    DialogFixture f;
    RecordingHost* recorder = nullptr;
    CVarnelFlashLoaderDlg dialog(Services(f, recorder));
    dialog.show();
    Control<QLineEdit>(dialog, 1002)->setText(QString::fromStdString(hexPath_));
    QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
    ASSERT_EQ(f.Boxes.size(), 1u);
    EXPECT_EQ(f.Boxes[0].Caption, "Load");
    EXPECT_EQ(f.Boxes[0].Text, c.Text);
    EXPECT_EQ(f.Boxes[0].Icon, MessageIcon::Error);
    EXPECT_EQ(f.Boxes[0].Detail.substr(0, c.Cause.size()), c.Cause);
    // The engine kept its own cause, with the option words a terminal user types.
    EXPECT_NE(state_.LastError.Cause.find("-p --d"), std::string::npos);
    EXPECT_EQ(state_.LastError.Cause.find("varnel-loader"), std::string::npos);
    StopDevice();
  }
}

TEST_F(DevsimDialog, MissingFileIsReportedByTheEngine) {
  StartDevice({});
  DialogFixture f;
  RecordingHost* recorder = nullptr;
  CVarnelFlashLoaderDlg dialog(Services(f, recorder));
  dialog.show();
  const std::string missing = work_.filePath("missing.hex").toStdString();
  Control<QLineEdit>(dialog, 1002)->setText(QString::fromStdString(missing));
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  ASSERT_EQ(f.Boxes.size(), 1u);
  // The dialog puts "Error: " before the engine's text; the name and the full stop come from the
  // engine.
  EXPECT_EQ(f.Boxes[0], (MessageBoxRequest{"Load", "Error: File does not exist " + missing + ".",
                                           MessageIcon::Error}));
}

}  // namespace
}  // namespace varnel
