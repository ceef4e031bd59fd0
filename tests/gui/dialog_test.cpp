// The main dialog on the offscreen platform: layout and initial state, the checks before a run,
// what a run shows, one run at a time, closing during a run, the About entry and Browse.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <fstream>
#include <memory>

#include "app/dialog_units.h"
#include "app/message_box.h"
#include "dialog_helpers.h"

namespace varnel {
namespace {

using testing::Control;
using testing::DialogFixture;
using testing::Ports;
using testing::PostClick;
using testing::WithModal;

TEST(DialogUnits, ConvertAsWindowsDoes) {
  const DialogUnits du(6, 13);  // "MS Shell Dlg" 8 pt at 96 dpi
  // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height:
  // 320 * 6 / 4 = 480 and 200 * 13 / 8 = 325.
  EXPECT_EQ(du.X(320), 480);
  EXPECT_EQ(du.Y(200), 325);
  // Each of the four values is rounded by itself: 10.5 gives 11, 253.5 gives 254, 459 is exact and
  // 22.75 gives 23.
  EXPECT_EQ(du.Rect(7, 156, 306, 14), QRect(11, 254, 459, 23));
  EXPECT_EQ(du.X(1), 2);  // 1.5 rounds up
  EXPECT_EQ(du.Y(3), 5);  // 4.875 rounds up
}

TEST(DialogUnits, FromTheFontsMetrics) {
  const QFont font = DialogFont();
  const QFontMetrics metrics(font);
  const DialogUnits du(font);
  const int letters =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The average width of the 52 letters, rounded to the nearest pixel by adding half the divisor:
  // an advance of 312 gives 6, and 338, which is 6.5 letters' width, gives 7.
  EXPECT_EQ(du.BaseX(), (letters + 26) / 52);
  EXPECT_EQ(du.BaseY(), metrics.height());
  EXPECT_EQ(font.pointSize(), 8);
}

TEST(Dialog, InitialStateAndLayout) {
  DialogFixture f;
  // The empty runner makes the fixture answer a run with success. The names are listed by number
  // here, so the text order checked below has to come from the dialog.
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1", "COM3", "COM10"}), {}));
  dialog.show();
  // Keyboard focus exists only in an active window; the focus checks at the end of this test
  // depend on it.
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  EXPECT_EQ(dialog.windowTitle(), "Varnel Flash Loader");
  EXPECT_EQ(dialog.objectName(), "102");
  // Taken from the dialog's own font, so the expected pixels follow whatever font the test machine
  // provides.
  const DialogUnits du(dialog.font());
  EXPECT_EQ(dialog.size(), QSize(du.X(320), du.Y(200)));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // a fixed frame
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

  auto* ports = Control<QComboBox>(dialog, 1001);
  auto* file = Control<QLineEdit>(dialog, 1002);
  auto* load = Control<QPushButton>(dialog, 1003);
  auto* status = Control<QLabel>(dialog, 1004);
  auto* progress = Control<QProgressBar>(dialog, 1005);
  auto* browse = Control<QPushButton>(dialog, 1006);
  auto* percent = Control<QLabel>(dialog, 1007);
  auto* close = Control<QPushButton>(dialog, 1);
  // Every pointer is checked before the first is used, so a missing control ends the test here.
  ASSERT_TRUE(ports && file && load && status && progress && browse && percent && close);

  // The port list: "COM" removed, text order, the first selected.
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(0), "1");
  // Text order, not numeric order: "10" stands before "3".
  EXPECT_EQ(ports->itemText(1), "10");
  EXPECT_EQ(ports->itemText(2), "3");
  EXPECT_EQ(ports->currentIndex(), 0);
  EXPECT_FALSE(ports->isEditable());

  EXPECT_TRUE(file->text().isEmpty());
  EXPECT_EQ(browse->text(), "...");
  EXPECT_TRUE(load->text().isEmpty());
  EXPECT_FALSE(load->icon().isNull());
  EXPECT_EQ(close->text(), "&Close");
  EXPECT_TRUE(close->isDefault());

  // The three run controls are hidden, with their template texts and the big bold font.
  for (QWidget* w : {static_cast<QWidget*>(status), static_cast<QWidget*>(progress),
                     static_cast<QWidget*>(percent)}) {
    EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  }
  EXPECT_EQ(status->text(), "Loading...");
  EXPECT_EQ(percent->text(), "Static");
  // The alignment can also hold vertical flags; the mask leaves only the horizontal one to
  // compare.
  EXPECT_EQ(status->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  for (QLabel* l : {status, percent}) {
    EXPECT_EQ(l->font().pointSize(), 16);
    EXPECT_TRUE(l->font().bold());
  }

  // Positions from dialog units.
  EXPECT_EQ(file->geometry(), du.Rect(22, 59, 253, 14));
  EXPECT_EQ(browse->geometry(), du.Rect(277, 59, 20, 14));
  EXPECT_EQ(load->geometry(), du.Rect(128, 83, 64, 37));
  EXPECT_EQ(status->geometry(), du.Rect(101, 129, 118, 21));
  EXPECT_EQ(progress->geometry(), du.Rect(7, 156, 306, 14));
  EXPECT_EQ(percent->geometry(), du.Rect(126, 173, 71, 20));
  EXPECT_EQ(close->geometry(), du.Rect(263, 179, 50, 14));
  // Only position and width are compared; the height of the combo box is not fixed by this test.
  EXPECT_EQ(ports->pos(), QPoint(du.X(23), du.Y(29)));
  EXPECT_EQ(ports->width(), du.X(48));
  auto* logo = dialog.findChild<QLabel*>("logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->pos(), QPoint(du.X(156), du.Y(18)));
  EXPECT_EQ(logo->pixmap().size(), QSize(232, 25));

  // Labels.
  QStringList labels;
  for (QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Serial Port:"));
  EXPECT_TRUE(labels.contains("File to Load:"));

  // Focus starts in the port list; Tab walks the template's order.
  EXPECT_EQ(QApplication::focusWidget(), ports);
  // The walk ends where it began, so it also checks that Tab wraps around. The hidden run controls
  // have no place in it.
  const QWidget* expected[] = {file, browse, load, close, ports};
  for (const QWidget* next : expected) {
    // The key goes to whichever control has the focus now, so one wrong step shows up in the steps
    // after it as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
}

TEST(Dialog, ArtworkHasItsSizes) {
  DialogFixture f;
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), {}));
  const QIcon icon = dialog.windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int s : {16, 24, 32, 48}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
  const QPixmap picture = QPixmap(":/art/bitmap130.png");
  EXPECT_EQ(picture.size(), QSize(106, 60));
  EXPECT_FALSE(picture.hasAlphaChannel());
}

TEST(Dialog, UnreadablePortTableGivesNoPortsAndLoadShowsOnlyItsBox) {
  DialogFixture f;
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(false, {}), {}));
  dialog.show();
  auto* ports = Control<QComboBox>(dialog, 1001);
  // A lister that answers false gives one entry with a text in place of a device, unlike a
  // successful but empty list, which leaves the box empty.
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentText(), "No Ports");
  // With a file name given, the missing port is the only reason left to refuse the run.
  Control<QLineEdit>(dialog, 1002)->setText("/tmp/a.hex");

  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  EXPECT_TRUE(f.Runs.empty());
  ASSERT_EQ(f.Boxes.size(), 1u);
  EXPECT_EQ(f.Boxes[0], (MessageBoxRequest{"Load", "No serial ports are detected on this computer.",
                                           MessageIcon::Information}));
  // The fixture notes the cursor at the moment a box opens, so this shows that the wait cursor was
  // not set when the check refused the run.
  EXPECT_FALSE(f.CursorChangedAtBox);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(Control<QLabel>(dialog, 1004)->isVisible());
}

TEST(Dialog, EmptyFileNameShowsOnlyItsBox) {
  DialogFixture f;
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), {}));
  dialog.show();
  // A port is listed and no name was entered, so the check of the file name is the one that
  // answers.
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  EXPECT_TRUE(f.Runs.empty());
  ASSERT_EQ(f.Boxes.size(), 1u);
  EXPECT_EQ(f.Boxes[0], (MessageBoxRequest{"Load", "Please select a file name to load.",
                                           MessageIcon::Information}));
  EXPECT_FALSE(f.CursorChangedAtBox);
  EXPECT_FALSE(Control<QLabel>(dialog, 1004)->isVisible());
}

TEST(Dialog, EmptyPortListLeavesNothingSelected) {
  DialogFixture f;
  // The lister succeeds with no names, which is not the "No Ports" case.
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {}), {}));
  dialog.show();
  EXPECT_EQ(Control<QComboBox>(dialog, 1001)->count(), 0);
  EXPECT_EQ(Control<QComboBox>(dialog, 1001)->currentIndex(), -1);
  Control<QLineEdit>(dialog, 1002)->setText("fw.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  // Nothing in the dialog stops this run: it starts with an empty port word and leaves the port to
  // the runner.
  ASSERT_EQ(f.Runs.size(), 1u);
  EXPECT_EQ(f.Runs[0][3], "");
}

// A run that drives the host as the engine does and checks the controls as it goes.
TEST(Dialog, RunShowsTheEnginesReportsAndEndsIdle) {
  DialogFixture f;
  // The runner is handed over before the dialog exists, so it reaches the controls through this
  // pointer, which is set before the click.
  CVarnelFlashLoaderDlg* self = nullptr;
  std::vector<std::string> during;
  auto runner = [&](LoaderHost& host, const std::vector<std::string>&) {
    auto* status = Control<QLabel>(*self, 1004);
    auto* percent = Control<QLabel>(*self, 1007);
    auto* progress = Control<QProgressBar>(*self, 1005);
    // The runner has called nothing on the host yet, so what is visible here was set by the dialog
    // before the run.
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), "Connecting...");
    EXPECT_FALSE(progress->isVisible());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    // EXPECT does not end the function, so the pointer is checked again before it is used.
    if (QApplication::overrideCursor() != nullptr) {
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    host.SetStatusText("Loading...");
    host.SetProgressRange(0, 100);
    host.SetProgressPos(0);
    host.ShowProgressBar();
    host.SetPercentText("0%");
    host.ShowPercentText();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(percent->isVisible());
    for (int p : {0, 16, 33}) {
      host.SetPercentText(std::to_string(p) + "%");
      host.SetProgressPos(p);
      host.PumpOneEvent();
      // Read after the pump, as text and bar value together: the step 16 gives "16%/16".
      during.push_back(percent->text().toStdString() + "/" + std::to_string(progress->value()));
    }
    host.SetStatusText("Verifying...");
    EXPECT_EQ(status->text(), "Verifying...");
    host.SetPercentText("100%");
    return RunResult{0, ""};
  };
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM3"}), runner));
  self = &dialog;
  dialog.show();
  Control<QLineEdit>(dialog, 1002)->setText("C:\\fw\\app.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);

  ASSERT_EQ(f.Runs.size(), 1u);
  // Asserted first, because the indexes used below rely on it.
  ASSERT_EQ(f.Runs[0].size(), 30u);
  // Word 0 is the program's own file, so Map/ is found beside it from any folder.
  EXPECT_EQ(f.Runs[0][0], QCoreApplication::applicationFilePath().toStdString());
  // The vector carries the number without "COM".
  EXPECT_EQ(f.Runs[0][3], "3");
  EXPECT_EQ(f.Runs[0][22], "C:\\fw\\app.hex");
  EXPECT_EQ(during, (std::vector<std::string>{"0%/0", "16%/16", "33%/33"}));
  for (int id : {1004, 1005, 1007}) {
    EXPECT_FALSE(dialog.findChild<QWidget*>(QString::number(id))->isVisible()) << id;
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(f.Boxes.size(), 1u);
  EXPECT_EQ(f.Boxes[0],
            (MessageBoxRequest{"Load", "Load completed successfully.", MessageIcon::Information}));
  // The wait cursor is already gone when the result box opens.
  EXPECT_FALSE(f.CursorChangedAtBox);
  EXPECT_EQ(dialog.LastOutcome(), LoadOutcome::Succeeded);
  // The choices stay for the next Load.
  EXPECT_EQ(Control<QLineEdit>(dialog, 1002)->text(), "C:\\fw\\app.hex");
}

TEST(Dialog, ThePortListIsReadAgainWhenItDropsDownAndLoadsTheDeviceShown) {
  DialogFixture f;
  // Shared with the lister's copy inside the dialog, so the test can change the devices while the
  // dialog is open.
  auto names = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"});
  // As the POSIX table answers: no device at all is "no ports".
  PortLister lister = [names](std::vector<std::string>& out) {
    out = *names;
    return !out.empty();
  };
  CVarnelFlashLoaderDlg dialog(f.Services(lister, {}));
  dialog.show();
  auto* ports = Control<QComboBox>(dialog, 1001);
  ASSERT_EQ(ports->count(), 2);
  ports->setCurrentIndex(1);  // ttyUSB1
  // An adapter that sorts first is plugged in while the dialog is open.
  *names = {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"};
  // Opening the list reads the ports again. Index 1, picked above, now belongs to ttyUSB0, so
  // keeping the index and not the device would load through the wrong adapter.
  ports->showPopup();
  ports->hidePopup();
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(0), "ttyACM0");
  EXPECT_EQ(ports->currentText(), "ttyUSB1");  // the device picked stays picked
  Control<QLineEdit>(dialog, 1002)->setText("a.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  ASSERT_EQ(f.Runs.size(), 1u);
  EXPECT_EQ(f.Runs[0][3], "/dev/ttyUSB1");
  // Every device gone: the list says so when it drops down.
  *names = {};
  // With no names left the lister answers false, and therefore the text appears where an empty
  // list would otherwise stand.
  ports->showPopup();
  ports->hidePopup();
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentText(), "No Ports");
}

TEST(Dialog, FailedRunShowsTheErrorAndHidesTheControls) {
  DialogFixture f;
  auto runner = [](LoaderHost& host, const std::vector<std::string>&) {
    // The runner shows the controls and fails without hiding them, as the engine may at any point
    // of a run.
    host.SetStatusText("Erasing...");
    host.ShowProgressBar();
    host.ShowPercentText();
    return RunResult{1, "Erase failed."};
  };
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM2"}), runner));
  dialog.show();
  Control<QLineEdit>(dialog, 1002)->setText("a.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  ASSERT_EQ(f.Boxes.size(), 1u);
  EXPECT_EQ(f.Boxes[0], (MessageBoxRequest{"Load", "Error: Erase failed.", MessageIcon::Error}));
  for (int id : {1004, 1005, 1007}) {
    EXPECT_FALSE(dialog.findChild<QWidget*>(QString::number(id))->isVisible()) << id;
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(dialog.LastOutcome(), LoadOutcome::Failed);
}

TEST(Dialog, EnginesOwnBoxGoesThroughTheBoxFunction) {
  DialogFixture f;
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), {}));
  // Called through the interface the engine uses, and outside a run.
  LoaderHost& host = dialog;
  host.ShowMessageBox("Unable to load data from this file STM8_Routines/x.s19 ...");
  ASSERT_EQ(f.Boxes.size(), 1u);
  // The engine's boxes have their own caption; those of the dialog are headed "Load".
  EXPECT_EQ(f.Boxes[0].Caption, "VarnelFlashLoader");
  EXPECT_EQ(f.Boxes[0].Text, "Unable to load data from this file STM8_Routines/x.s19 ...");
}

TEST(Dialog, PumpLetsOneUserEventThroughAtATime) {
  DialogFixture f;
  CVarnelFlashLoaderDlg* self = nullptr;
  // The state of the button after each pump, which tells how far the queued click has come.
  std::vector<bool> downAfterPump;
  int clicks = 0;
  auto runner = [&](LoaderHost& host, const std::vector<std::string>&) {
    auto* browse = Control<QPushButton>(*self, 1006);
    // Connected inside the run, after the test has cut the button's own connections below;
    // connected earlier, it would have been cut with them.
    QObject::connect(browse, &QPushButton::pressed, [&] { ++clicks; });
    PostClick(browse);  // press and release queued
    // The release is posted only when the press reaches the button, which happens inside this
    // call. A pump that emptied the queue would deliver both, and the button would no longer be
    // down.
    host.PumpOneEvent();
    downAfterPump.push_back(browse->isDown());
    host.PumpOneEvent();
    downAfterPump.push_back(browse->isDown());
    return RunResult{0, ""};
  };
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), runner));
  self = &dialog;
  dialog.show();
  // PostClick sends its events to the native window, which is there once the dialog is shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The release of the browse click would open a file dialog; swap its action for a counter.
  Control<QPushButton>(dialog, 1006)->disconnect();
  Control<QLineEdit>(dialog, 1002)->setText("a.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  // After the first pump only the press went through; the release came with the second.
  EXPECT_EQ(downAfterPump, (std::vector<bool>{true, false}));
  EXPECT_EQ(clicks, 1);
}

TEST(Dialog, ClickOnLoadDuringARunStartsNoSecondRun) {
  DialogFixture f;
  CVarnelFlashLoaderDlg* self = nullptr;
  std::vector<LoadOutcome> outcomes;
  auto runner = [&](LoaderHost& host, const std::vector<std::string>&) {
    PostClick(Control<QPushButton>(*self, 1003));
    // Two pumps are enough for the click; the other two give a wrongly started second run a chance
    // to show.
    for (int block = 0; block < 4; ++block) {
      host.PumpOneEvent();
      // Sampled after each pump, because the end of the run overwrites the outcome of the refused
      // click.
      outcomes.push_back(self->LastOutcome());
    }
    return RunResult{0, ""};
  };
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), runner));
  self = &dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  Control<QLineEdit>(dialog, 1002)->setText("a.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  // Delivers whatever is still queued, so that a late second run would be counted below.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.Runs.size(), 1u);
  // The release (second pump) clicked Load, and the click was refused.
  ASSERT_EQ(outcomes.size(), 4u);
  // Index 0 follows the press, index 1 the release that completes the click.
  EXPECT_EQ(outcomes[1], LoadOutcome::AlreadyRunning);
  EXPECT_EQ(f.Boxes.size(), 1u);
  // The refusal is only a passing state; the first run ends with its own result.
  EXPECT_EQ(dialog.LastOutcome(), LoadOutcome::Succeeded);
}

TEST(Dialog, ClosingDuringARunWaitsForItsEnd) {
  DialogFixture f;
  CVarnelFlashLoaderDlg* self = nullptr;
  bool visibleAfterClose = false;
  // Asks to close in two ways while the run holds the controls. Closing has to be put off, because
  // the host is used again after both requests.
  auto runner = [&](LoaderHost& host, const std::vector<std::string>&) {
    self->reject();                             // Escape or the close box
    PostClick(Control<QPushButton>(*self, 1));  // and the Close button
    // One pump for the press and one for the release of the Close button.
    host.PumpOneEvent();
    host.PumpOneEvent();
    visibleAfterClose = self->isVisible();
    host.SetStatusText("Verifying...");  // the engine still writes into the controls
    return RunResult{0, ""};
  };
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), runner));
  self = &dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  Control<QLineEdit>(dialog, 1002)->setText("a.hex");
  QTest::mouseClick(Control<QPushButton>(dialog, 1003), Qt::LeftButton);
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_EQ(f.Boxes.size(), 1u);     // the result is still shown
  // The run and its box happen inside the mouse click above, so the postponed close has taken
  // effect by the time it returns.
  EXPECT_FALSE(dialog.isVisible());  // then the dialog closes
}

TEST(Dialog, EscapeAndCloseEndTheDialog) {
  // Both ways close the dialog but leave different results: Escape rejects, the Close button
  // accepts. Each pass needs a dialog of its own, since the first one ends closed.
  for (const bool useEscape : {true, false}) {
    DialogFixture f;
    CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), {}));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    if (useEscape) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
    } else {
      QTest::mouseClick(Control<QPushButton>(dialog, 1), Qt::LeftButton);
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(dialog.isVisible()) << useEscape;
  }
}

TEST(Dialog, AboutEntryOpensAndClosesTheAboutBox) {
  DialogFixture f;
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), {}));
  dialog.show();
  QAction* about = dialog.AboutAction();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About Varnel Flash Loader...");
  // This is the number that OnSysCommand recognises once the low four bits are cleared.
  EXPECT_EQ(about->data().toInt(), 16);
  // Without a system menu the entry is in the context menu, after a separator.
  EXPECT_EQ(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
  const QList<QAction*> actions = dialog.actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_EQ(actions[1], about);

  QString title, product, copyright;
  // Filled in while the box is open and compared after it has closed, when its widgets may be
  // gone.
  bool hasIcon = false;
  // Triggering the entry blocks until the box closes, so the check runs from WithModal's timer
  // inside the box's event loop.
  WithModal([&] { about->trigger(); },
            [&](QWidget* modal) {
              ASSERT_NE(modal, nullptr);
              EXPECT_EQ(modal->objectName(), "100");
              title = modal->windowTitle();
              product = modal->findChild<QLabel*>("product")->text();
              copyright = modal->findChild<QLabel*>("copyright")->text();
              hasIcon = !modal->findChild<QLabel*>("icon128")->pixmap().isNull();
              // The click on the box's button ends that loop; without it the trigger would not
              // return.
              QTest::mouseClick(modal->findChild<QPushButton*>("1"), Qt::LeftButton);
            });
  EXPECT_EQ(title, "About VarnelFlashLoader");
  EXPECT_EQ(product, "Varnel Flash Loader, Version 1.0");
  EXPECT_TRUE(copyright.contains("Copyright")) << copyright.toStdString();
  EXPECT_TRUE(copyright.contains("Varnel"));
  EXPECT_TRUE(hasIcon);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(Dialog, OtherSystemCommandsOpenNothing) {
  DialogFixture f;
  CVarnelFlashLoaderDlg dialog(f.Services(Ports(true, {"COM1"}), {}));
  dialog.show();
  // Starts as the opposite of the expected answer, so a check that did not run would fail the
  // test.
  bool opened = true;
  // Nothing opens, so WithModal calls the check with a null pointer after the command has
  // returned.
  WithModal([&] { dialog.OnSysCommand(0xF060); },
            [&](QWidget* modal) {
              opened = modal != nullptr;
              // Closes an unexpected box, so that a wrong answer fails the test and does not hang
              // it.
              if (modal) modal->close();
            });
  EXPECT_FALSE(opened);
  // The low four bits do not count.
  WithModal([&] { dialog.OnSysCommand(0x1F); },
            [&](QWidget* modal) {
              opened = modal != nullptr && modal->objectName() == "100";
              if (modal) modal->close();
            });
  EXPECT_TRUE(opened);
}

// Starts each test in `elsewhere` while the dialog's program folder is `program`. A current folder
// of `program` afterwards can then only come from the dialog.
class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    ASSERT_TRUE(QDir(work_.path()).mkpath("program"));
    ASSERT_TRUE(QDir(work_.path()).mkpath("elsewhere"));
    // Resolved paths, because a temporary folder may lie behind a symbolic link and the current
    // folder is compared in resolved form.
    program_ = QDir(work_.filePath("program")).canonicalPath();
    elsewhere_ = QDir(work_.filePath("elsewhere")).canonicalPath();
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is chosen.
    std::ofstream(work_.filePath("elsewhere/fw.hex").toStdString()) << ":00000001FF\n";
    saved_ = QDir::currentPath();
    QDir::setCurrent(elsewhere_);
  }
  // Leaves the temporary folder before work_ removes it and gives the following tests their old
  // current folder.
  void TearDown() override { QDir::setCurrent(saved_); }

  QTemporaryDir work_;
  QString program_, elsewhere_, saved_;
};

TEST_F(BrowseTest, ChoosingAFileFillsTheBoxAndReturnsToTheProgramFolder) {
  DialogFixture f;
  DialogServices services = f.Services(Ports(true, {"COM1"}), {});
  services.ProgramFolder = program_.toStdString();
  CVarnelFlashLoaderDlg dialog(std::move(services));
  dialog.show();
  QString title, suffix;
  QStringList filters;
  WithModal([&] { dialog.OnBrowseClicked(); },
            [&](QWidget* modal) {
              auto* chooser = qobject_cast<QFileDialog*>(modal);
              ASSERT_NE(chooser, nullptr);
              title = chooser->windowTitle();
              filters = chooser->nameFilters();
              suffix = chooser->defaultSuffix();
              EXPECT_EQ(chooser->selectedNameFilter(), "Varnel Files (*.hex *.s19 *.bin)");
              chooser->setDirectory(elsewhere_);
              chooser->selectFile(elsewhere_ + "/fw.hex");
              QMetaObject::invokeMethod(chooser, "accept");
            });
  EXPECT_EQ(title, "Select Varnel File");
  EXPECT_EQ(filters, (QStringList{"Varnel Files (*.hex *.s19 *.bin)", "All Files (*.*)"}));
  // The selected filter shows every file the engine reads, and nothing else.
  ASSERT_FALSE(filters.isEmpty());
  const QString first = filters.first();
  const qsizetype open = first.indexOf('(');
  const QStringList patterns =
      first.mid(open + 1, first.lastIndexOf(')') - open - 1).split(' ', Qt::SkipEmptyParts);
  for (const char* name : {"fw.hex", "fw.s19", "fw.bin"}) {
    EXPECT_TRUE(QDir::match(patterns, name)) << name;
  }
  for (const char* name : {"fw.txt", "fw.elf", "fw.hex.bak"}) {
    EXPECT_FALSE(QDir::match(patterns, name)) << name;
  }
  EXPECT_EQ(suffix, "hex");
  EXPECT_EQ(Control<QLineEdit>(dialog, 1002)->text(), elsewhere_ + "/fw.hex");
  EXPECT_EQ(QDir::current().canonicalPath(), program_);
}

TEST_F(BrowseTest, CancellingKeepsTheTextAndStillReturnsToTheProgramFolder) {
  DialogFixture f;
  DialogServices services = f.Services(Ports(true, {"COM1"}), {});
  services.ProgramFolder = program_.toStdString();
  CVarnelFlashLoaderDlg dialog(std::move(services));
  dialog.show();
  Control<QLineEdit>(dialog, 1002)->setText("typed by hand.hex");
  // Cancelling must leave the typed name alone, but the current folder still has to change from
  // `elsewhere`, where SetUp put it.
  WithModal([&] { dialog.OnBrowseClicked(); },
            [&](QWidget* modal) {
              ASSERT_NE(modal, nullptr);
              static_cast<QDialog*>(modal)->reject();
            });
  EXPECT_EQ(Control<QLineEdit>(dialog, 1002)->text(), "typed by hand.hex");
  EXPECT_EQ(QDir::current().canonicalPath(), program_);
}

// The Qt box shows the cause under the message, readable without a click; no cause, no second
// text.
TEST(QtMessageBox, TheCauseStandsUnderTheMessage) {
  struct Case {
    std::string Detail;
  };
  // One case with a cause and one without, so the second shows that an empty cause adds no text.
  for (const Case& c : {Case{"read protection is on; -p --drp removes it and erases the whole "
                             "flash (ERASE (0x43): NACK (0x1F) to the command code)"},
                        Case{""}}) {
    SCOPED_TRACE(c.Detail);
    QString text, informative, detailed;
    WithModal(
        [&] {
          // Returns only when the box is closed, which the check below does with accept().
          ShowQtMessageBox(nullptr, {"Load", "Error: Erase failed.", MessageIcon::Error, c.Detail});
        },
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          ASSERT_NE(box, nullptr);
          // The texts are copied while the box exists and compared after it has closed.
          text = box->text();
          informative = box->informativeText();
          detailed = box->detailedText();
          box->accept();
        });
    EXPECT_EQ(text.toStdString(), "Error: Erase failed.");
    EXPECT_EQ(informative.toStdString(), c.Detail);
    // Detailed text would stand behind a button in the box, so the cause must not be put there.
    EXPECT_TRUE(detailed.isEmpty());
  }
}

}  // namespace
}  // namespace varnel
