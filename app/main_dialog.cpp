/*
 * Builds the main window and stands between the workflow, the engine and the user. The workflow
 * reads the inputs and shows boxes through LoadView, while the engine reports progress through
 * LoaderHost. A run takes place inside the Load click on the user-interface thread, so progress is
 * repainted directly and user events get in only through the pump. Such events can re-enter the
 * dialog: a second Load click is refused, and a close request waits in pendingClose_ until the
 * workflow returns.
 */
#include "app/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <utility>

#include "app/about_dialog.h"
#include "app/art.h"
#include "app/dialog_units.h"
#include "app/resource_ids.h"
#include "app/system_menu.h"

namespace varnel {

namespace {

// Controls are named by their numeric id as text, so id 1004 gives the object name "1004".
QString Name(int id) {
  return QString::number(id);
}

// The port list reads the port table again each time it drops down, so it offers the devices
// that are there now.
class PortComboBox final : public QComboBox {
 public:
  PortComboBox(QWidget* parent, std::function<void()> refresh)
      : QComboBox(parent), refresh_(std::move(refresh)) {}
  void showPopup() override {
    // The refresh must come before the base call, so that the popup opens on the new items.
    if (refresh_) refresh_();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> refresh_;
};

}  // namespace

CVarnelFlashLoaderDlg::CVarnelFlashLoaderDlg(DialogServices services, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      workflow_([this](LoaderHost& host, const std::vector<std::string>& words) {
        // With no RunLoader the default RunResult stands, whose Result of 1 counts as a failure.
        RunResult run = services_.RunLoader ? services_.RunLoader(host, words) : RunResult{};
        // User events held back during the run go back into the queue now; the result box that
        // follows is modal, so a stray click made during the run cannot start another one.
        pump_.ReleaseHeld();
        return run;
      }) {
  setObjectName(Name(ids::kMainDialog));
  setWindowTitle(ids::kDialogCaption);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowIcon(AppIcon());
  // CreateControls measures its layout from font(), so the font has to be in place before it runs.
  setFont(DialogFont());
  CreateControls();

  // The About entry: the system menu where the platform has one, the context menu elsewhere.
  aboutAction_ = new QAction(ids::kAboutMenuString, this);
  aboutAction_->setObjectName(Name(ids::kAboutCommand));
  aboutAction_->setData(ids::kAboutCommand);
  connect(aboutAction_, &QAction::triggered, this, [this] { OnSysCommand(ids::kAboutCommand); });
  // An entry in the system menu reports back through nativeEvent, one in the context menu through
  // aboutAction_. Both end in OnSysCommand, and the action exists in either case.
  if (!AppendAboutEntry(this, ids::kAboutMenuString, ids::kAboutCommand)) {
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    addAction(aboutAction_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
  }

  // This needs portList_, so it can only follow CreateControls.
  FillPortList();
  portList_->setFocus();
}

CVarnelFlashLoaderDlg::~CVarnelFlashLoaderDlg() {
  // The override cursor belongs to the whole application, so a dialog destroyed while it is set
  // must take it off again.
  if (waitCursor_) {
    QApplication::restoreOverrideCursor();
  }
}

void CVarnelFlashLoaderDlg::CreateControls() {
  const DialogUnits du(font());
  setFixedSize(du.X(320), du.Y(200));

  auto* portLabel = new QLabel("Serial Port:", this);
  portLabel->setGeometry(du.Rect(23, 18, 36, 8));

  // The callback runs only when the list drops down, by which time portList_ has been assigned.
  portList_ = new PortComboBox(this, [this] { FillPortList(); });
  portList_->setObjectName(Name(ids::kPortList));
  portList_->setEditable(false);
  portList_->setFocusPolicy(Qt::StrongFocus);
  const int comboHeight = portList_->sizeHint().height();
  portList_->setGeometry(du.X(23), du.Y(29), du.X(48), comboHeight);
  // The template's 67 units are the height of the list when dropped down.
  const int itemHeight = portList_->fontMetrics().height() + 2;
  // The closed box is taken off the 67 units and the rest divided into rows. At a base height of
  // 13, Y(67) is 109 pixels; a 22-pixel box and 15-pixel rows leave (109 - 22) / 15 = 5 rows. At
  // least one row is kept.
  portList_->setMaxVisibleItems(std::max(1, (du.Y(67) - comboHeight) / itemHeight));

  auto* fileLabel = new QLabel("File to Load:", this);
  fileLabel->setGeometry(du.Rect(23, 48, 40, 8));

  fileName_ = new QLineEdit(this);
  fileName_->setObjectName(Name(ids::kFileName));
  fileName_->setGeometry(du.Rect(22, 59, 253, 14));

  browseButton_ = new QPushButton("...", this);
  browseButton_->setObjectName(Name(ids::kBrowseButton));
  // Push buttons in a QDialog are auto-default unless told otherwise. Turning this off here and on
  // Load leaves Close as the default button, even while one of them has the focus.
  browseButton_->setAutoDefault(false);
  browseButton_->setGeometry(du.Rect(277, 59, 20, 14));
  connect(browseButton_, &QPushButton::clicked, this, [this] { OnBrowseClicked(); });

  loadButton_ = new QPushButton(this);
  loadButton_->setObjectName(Name(ids::kLoadButton));
  loadButton_->setAutoDefault(false);
  loadButton_->setGeometry(du.Rect(128, 83, 64, 37));
  const QPixmap picture = LoadBitmap();
  loadButton_->setIcon(QIcon(picture));
  // The picture is centred; a button smaller than it shows it scaled down, never stretched.
  loadButton_->setIconSize(picture.size()
                               .scaled(loadButton_->size() - QSize(6, 6), Qt::KeepAspectRatio)
                               .boundedTo(picture.size()));
  connect(loadButton_, &QPushButton::clicked, this, [this] { OnLoadClicked(); });

  CreateRunControls(du);

  closeButton_ = new QPushButton("&Close", this);
  closeButton_->setObjectName(Name(ids::kCloseButton));
  closeButton_->setDefault(true);
  closeButton_->setGeometry(du.Rect(263, 179, 50, 14));
  // accept() ends in the overridden done(), so a click during a run is deferred like any other way
  // of closing.
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);

  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("logo"));
  const QPixmap logo = LogoBitmap();
  logo_->setPixmap(logo);
  // A picture control takes the size of its picture.
  logo_->setGeometry(du.X(156), du.Y(18), logo.width(), logo.height());

  for (QWidget* w :
       std::initializer_list<QWidget*>{portLabel, fileLabel, statusText_, percentText_, logo_}) {
    w->setFocusPolicy(Qt::NoFocus);
  }
  progressBar_->setFocusPolicy(Qt::NoFocus);
  for (QPushButton* b : {browseButton_, loadButton_, closeButton_}) {
    b->setFocusPolicy(Qt::StrongFocus);
  }
  // Each call links one pair, so the calls must follow the chain from the port list to Close.
  setTabOrder(portList_, fileName_);
  setTabOrder(fileName_, browseButton_);
  setTabOrder(browseButton_, loadButton_);
  setTabOrder(loadButton_, closeButton_);
}

// The status text, the progress bar and the percentage under the Load button, hidden until a run.
void CVarnelFlashLoaderDlg::CreateRunControls(const DialogUnits& du) {
  statusText_ = new QLabel("Loading...", this);
  statusText_->setObjectName(Name(ids::kStatusText));
  statusText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  statusText_->setTextFormat(Qt::PlainText);
  statusText_->setFont(BigBoldFont());
  statusText_->setGeometry(du.Rect(101, 129, 118, 21));
  statusText_->hide();

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(Name(ids::kProgressBar));
  // This range holds until the engine sets its own through SetProgressRange.
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  progressBar_->setGeometry(du.Rect(7, 156, 306, 14));
  progressBar_->hide();

  percentText_ = new QLabel("Static", this);
  percentText_->setObjectName(Name(ids::kPercentText));
  percentText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  percentText_->setTextFormat(Qt::PlainText);
  percentText_->setFont(BigBoldFont());
  percentText_->setGeometry(du.Rect(126, 173, 71, 20));
  percentText_->hide();
}

void CVarnelFlashLoaderDlg::FillPortList() {
  // The selected value is saved before clear() discards it; an invalid QVariant means that nothing
  // was selected.
  const QVariant kept = portList_->currentIndex() < 0 ? QVariant() : portList_->currentData();
  portList_->clear();
  for (const PortItem& item : PortListItems(services_.ListPorts)) {
    // The value travels as the item's user data, which findData matches below and
    // SelectedPortValue returns.
    portList_->addItem(QString::fromStdString(item.Text), QString::fromStdString(item.Value));
  }
  int index = kept.isValid() ? portList_->findData(kept) : -1;
  // When the earlier device is gone the first item is selected; an empty list gets -1, which the
  // LoadView getters turn into empty strings.
  if (index < 0) index = portList_->count() > 0 ? 0 : -1;
  portList_->setCurrentIndex(index);
}

void CVarnelFlashLoaderDlg::OnLoadClicked() {
  // This branch is reached from inside the outer call's run. The outer call later overwrites
  // lastOutcome_ with the real result.
  if (workflow_.Running()) {
    // Let through between two blocks of a run: one run at a time.
    lastOutcome_ = LoadOutcome::AlreadyRunning;
    return;
  }
  lastOutcome_ = workflow_.OnLoadClicked(*this, *this);
  // The workflow has shown its result box by now, so a close requested during the run can go
  // ahead. The request is cleared first, so it is carried out once.
  if (pendingClose_) {
    const int result = *pendingClose_;
    pendingClose_.reset();
    QDialog::done(result);
  }
}

// Runs the file dialog modally and accepts one existing file. Cancelling gives an empty string,
// which OnBrowseClicked takes as "keep the present name".
std::string ChooseFirmwareFile(QWidget* owner) {
  QFileDialog dialog(owner, ids::kBrowseTitle);
  dialog.setObjectName(QStringLiteral("browse"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(QStringList{ids::kBrowseHexFilter, ids::kBrowseAllFilter});
  dialog.selectNameFilter(ids::kBrowseHexFilter);
  dialog.setDefaultSuffix(ids::kBrowseSuffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return QDir::toNativeSeparators(dialog.selectedFiles().first()).toStdString();
}

void CVarnelFlashLoaderDlg::OnBrowseClicked() {
  const std::string chosen = ChooseFirmwareFile(this);
  if (!chosen.empty()) {
    fileName_->setText(QString::fromStdString(chosen));
  }
  // The engine finds "Map" relative to the current directory, which the file dialog may have moved.
  const QString folder = services_.ProgramFolder.empty()
                             ? QCoreApplication::applicationDirPath()
                             : QString::fromStdString(services_.ProgramFolder);
  // Done after a cancelled dialog too, since browsing alone may have moved the directory.
  QDir::setCurrent(folder);
}

void CVarnelFlashLoaderDlg::OnSysCommand(int command) {
  // Windows uses the low four bits of a system command itself, so they are masked off before
  // comparing: 0x0013 counts as 0x0010, the About command.
  if ((command & 0xFFF0) == ids::kAboutCommand) {
    CAboutDlg about(this);
    about.exec();
  }
}

// QDialog's accept() and reject() both come through here, which makes it the one place to hold
// back a close. Ending the dialog in mid-run would let exec() return once the nested calls unwind,
// before the result was handled in the usual order.
void CVarnelFlashLoaderDlg::done(int result) {
  if (workflow_.Running()) {
    // A later request during the same run replaces the earlier result code.
    pendingClose_ = result;
    return;
  }
  QDialog::done(result);
}

bool CVarnelFlashLoaderDlg::nativeEvent(const QByteArray& eventType, void* message,
                                        qintptr* result) {
  if (IsSystemCommand(eventType, message, ids::kAboutCommand)) {
    OnSysCommand(ids::kAboutCommand);
    // Returning true stops further handling of the message, and 0 is the reply Windows expects for
    // a system command that was processed.
    if (result != nullptr) *result = 0;
    return true;
  }
  return QDialog::nativeEvent(eventType, message, result);
}

// LoadView.

std::string CVarnelFlashLoaderDlg::SelectedPortText() {
  return portList_->currentIndex() < 0 ? std::string() : portList_->currentText().toStdString();
}

std::string CVarnelFlashLoaderDlg::SelectedPortValue() {
  // Returns the stored value, not the shown text with "COM" removed as the LoadView default does,
  // so the text can differ from what the engine receives.
  return portList_->currentIndex() < 0 ? std::string()
                                       : portList_->currentData().toString().toStdString();
}

std::string CVarnelFlashLoaderDlg::FileNameText() {
  return fileName_->text().toStdString();
}

// waitCursor_ keeps this dialog to one entry on Qt's stack of override cursors. Repeated calls
// with the same value do nothing, so each set is matched by one restore.
void CVarnelFlashLoaderDlg::SetWaitCursor(bool wait) {
  if (wait && !waitCursor_) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    waitCursor_ = true;
  } else if (!wait && waitCursor_) {
    QApplication::restoreOverrideCursor();
    waitCursor_ = false;
  }
}

void CVarnelFlashLoaderDlg::ShowStatusText(const std::string& text) {
  statusText_->setText(QString::fromStdString(text));
  statusText_->show();
  // The engine starts on this same thread next, so a paint left to the event loop would come late.
  repaint();
}

void CVarnelFlashLoaderDlg::HideRunControls() {
  statusText_->hide();
  progressBar_->hide();
  percentText_->hide();
}

void CVarnelFlashLoaderDlg::ShowMessage(const MessageBoxRequest& request) {
  // With an empty MessageBox function the message is dropped and the caller carries on.
  if (services_.MessageBox) services_.MessageBox(this, request);
}

// LoaderHost.

void CVarnelFlashLoaderDlg::SetStatusText(const std::string& text) {
  statusText_->setText(QString::fromStdString(text));
  statusText_->repaint();
}

void CVarnelFlashLoaderDlg::SetPercentText(const std::string& text) {
  percentText_->setText(QString::fromStdString(text));
  percentText_->repaint();
}

void CVarnelFlashLoaderDlg::ShowPercentText() {
  percentText_->show();
  percentText_->repaint();
}

void CVarnelFlashLoaderDlg::SetProgressRange(int low, int high) {
  // Set the range before positions that depend on it: QProgressBar ignores a value outside its
  // current range.
  progressBar_->setRange(low, high);
}

void CVarnelFlashLoaderDlg::SetProgressPos(int position) {
  progressBar_->setValue(position);
  // Painted at once, because the engine holds the thread between calls to PumpOneEvent.
  progressBar_->repaint();
}

void CVarnelFlashLoaderDlg::ShowProgressBar() {
  progressBar_->show();
  progressBar_->repaint();
}

void CVarnelFlashLoaderDlg::PumpOneEvent() {
  // Load and Close clicks made during a run are delivered from here, so handlers can run while the
  // engine is still on the call stack.
  pump_.PumpOne();
}

void CVarnelFlashLoaderDlg::ShowMessageBox(const std::string& text) {
  // The engine's own box (a routine file that cannot be read), captioned with the program's name.
  ShowMessage({ids::kEngineBoxCaption, text, MessageIcon::Warning});
}

// Also serves as ProgramPath, so this path becomes word 0 of the command vector. Qt's own answer
// is used when the service gives none.
std::string CVarnelFlashLoaderDlg::ExecutablePath() {
  if (!services_.ExecutablePath.empty()) return services_.ExecutablePath;
  return QCoreApplication::applicationFilePath().toStdString();
}

std::string CVarnelFlashLoaderDlg::Argv0() {
  // The name handed in at start-up wins; Qt's argument list is the fallback, and an empty list
  // gives an empty string.
  if (!services_.Argv0.empty()) return services_.Argv0;
  const QStringList args = QCoreApplication::arguments();
  return args.isEmpty() ? std::string() : args.first().toStdString();
}

}  // namespace varnel
