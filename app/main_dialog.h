// The main dialog (dialog 102): port list, file name, browse, Load, the three run controls and
// Close. It is the loader engine's host while a run is under way: the engine writes into the status
// text (1004), the progress bar (1005) and the percentage text (1007) through LoaderHost.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "app/event_pump.h"
#include "app/load_workflow.h"
#include "app/message_box.h"
#include "app/port_items.h"
#include "engine/loader.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace varnel {

class DialogUnits;

// What the dialog gets from outside; tests replace any of it.
struct DialogServices {
  PortLister ListPorts;    // the port table (link's ListSerialPorts)
  LoaderRunner RunLoader;  // the engine, bound to the process's LoaderState
  MessageBoxFunction MessageBox = ShowQtMessageBox;
  std::string ExecutablePath;  // the program's own file
  std::string Argv0;           // the program as its command line names it
  std::string ProgramFolder;   // where Browse makes the current directory
};

class CVarnelFlashLoaderDlg : public QDialog, public LoaderHost, private LoadView {
 public:
  explicit CVarnelFlashLoaderDlg(DialogServices services, QWidget* parent = nullptr);
  ~CVarnelFlashLoaderDlg() override;

  // Handlers of the Load (1003) and browse (1006) buttons and of the About command (16).
  void OnLoadClicked();
  void OnBrowseClicked();
  void OnSysCommand(int command);

  bool Running() const { return workflow_.Running(); }
  LoadOutcome LastOutcome() const { return lastOutcome_; }
  QAction* AboutAction() const { return aboutAction_; }

  // LoaderHost.
  void SetStatusText(const std::string& text) override;
  void SetPercentText(const std::string& text) override;
  void ShowPercentText() override;
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int position) override;
  void ShowProgressBar() override;
  void PumpOneEvent() override;
  void ShowMessageBox(const std::string& text) override;
  std::string ExecutablePath() override;
  std::string Argv0() override;

 protected:
  // Closing (Close, Escape, the window's close box) while a run is under way is deferred until the
  // run has ended and its result has been shown.
  void done(int result) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  // LoadView.
  std::string SelectedPortText() override;
  std::string SelectedPortValue() override;
  std::string FileNameText() override;
  std::string ProgramPath() override { return ExecutablePath(); }
  void SetWaitCursor(bool wait) override;
  void ShowStatusText(const std::string& text) override;
  void HideRunControls() override;
  void ShowMessage(const MessageBoxRequest& request) override;

  void CreateControls();
  void CreateRunControls(const DialogUnits& du);
  // Reads the port table into the list; the item selected before stays selected while its device
  // is there. Called when the dialog opens and each time the list drops down.
  void FillPortList();

  DialogServices services_;
  LoadWorkflow workflow_;
  OneEventPump pump_;
  LoadOutcome lastOutcome_ = LoadOutcome::NoPorts;
  std::optional<int> pendingClose_;
  bool waitCursor_ = false;

  QComboBox* portList_ = nullptr;
  QLineEdit* fileName_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QPushButton* loadButton_ = nullptr;
  QLabel* statusText_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* percentText_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLabel* logo_ = nullptr;
  QAction* aboutAction_ = nullptr;
};

// The browse dialog: title "Select Varnel File", the two filters, default suffix "hex". Empty when
// cancelled.
std::string ChooseFirmwareFile(QWidget* owner);

}  // namespace varnel
