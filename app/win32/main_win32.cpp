// VarnelFlashLoader on Windows: the dialog of resource 102 as a native modal dialog. It is a thin
// view: the checks, the 30 words, the engine run and the result box come from LoadWorkflow, the
// port items from PortListItems; this file only binds them to the controls. The engine runs on
// this thread; after each piece it lets one waiting message through (PumpOneEvent).
#include <windows.h>
// commctrl.h and commdlg.h need windows.h first.
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/load_workflow.h"
#include "app/port_items.h"
#include "app/resource_ids.h"
#include "app/win32/station_win32.h"
#include "common/platform.h"
#include "engine/loader.h"
#include "link/port_table.h"

namespace varnel {
namespace {

// Converts any text, not only file names, by way of a filesystem path, whose native form on
// Windows is wide.
std::wstring Wide(const std::string& text) {
  return platform::PathOf(text).wstring();
}

std::string Utf8(const std::wstring& text) {
  return platform::Utf8Of(std::filesystem::path(text));
}

// The reported length leaves out the terminator, which GetWindowTextW still writes; the buffer
// therefore has one character more, and the resize drops it again.
std::string ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return Utf8(text);
}

class Win32Dialog final : public LoadView, public LoaderHost {
 public:
  Win32Dialog()
      : workflow_([this](LoaderHost& host, const std::vector<std::string>& words) {
          const int result = RunLoader(state_, host, words);
          return RunResult{result, state_.LastErrorText(), state_.LastError.Cause};
        }) {}
  ~Win32Dialog() override {
    if (font_ != nullptr) DeleteObject(font_);
    if (picture_ != nullptr) DeleteObject(picture_);
    if (icon_ != nullptr) DestroyIcon(icon_);
    if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
  }
  Win32Dialog(const Win32Dialog&) = delete;
  Win32Dialog& operator=(const Win32Dialog&) = delete;

  // TRUE tells the dialog manager that the message is handled; FALSE leaves it to the default
  // handling. dialog_ has to be set before Init, as every control is looked up through it.
  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_INITDIALOG:
        dialog_ = dialog;
        Init();
        return TRUE;  // the focus goes to the first tab stop: the port list
      case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam itself, so they are masked off: 0x13 becomes
        // 0x10, the About command. A command identifier with any of those bits set would never
        // match.
        if ((wParam & 0xFFF0) == static_cast<WPARAM>(ids::kAboutCommand)) {
          // The About box is modal. Opened from a message let through by PumpOneEvent, it holds up
          // the engine until it is closed, because both share this thread.
          DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ids::kAboutDialog), dialog_,
                          AboutProc, 0);
          return TRUE;
        }
        return FALSE;
      case WM_COMMAND:
        return Command(LOWORD(wParam), HIWORD(wParam));
      case WM_QUERYDRAGICON:
        // This is one of the few messages whose answer a dialog procedure returns directly instead
        // of through DWLP_MSGRESULT.
        return reinterpret_cast<INT_PTR>(icon_);
      default:
        return FALSE;
    }
    (void)lParam;
  }

  // LoadView
  std::string SelectedPortText() override {
    HWND list = Item(ids::kPortList);
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    // Without a selection the port text is empty, as when the list has no items.
    if (index == CB_ERR) return {};
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return Utf8(text);
  }
  std::string FileNameText() override { return ControlText(Item(ids::kFileName)); }
  void SetWaitCursor(bool wait) override {
    SetCursor(LoadCursorW(nullptr, wait ? IDC_WAIT : IDC_ARROW));
  }
  void ShowStatusText(const std::string& text) override {
    SetStatusText(text);
    ShowWindow(Item(ids::kStatusText), SW_SHOW);
    // The paint is forced now, since a busy engine may not return to the message loop for a while.
    // The other setters that call UpdateWindow do so for the same reason.
    UpdateWindow(dialog_);
  }
  void HideRunControls() override {
    for (int id : {ids::kStatusText, ids::kProgressBar, ids::kPercentText}) {
      ShowWindow(Item(id), SW_HIDE);
    }
  }
  void ShowMessage(const MessageBoxRequest& request) override {
    UINT icon = MB_ICONINFORMATION;
    if (request.Icon == MessageIcon::Warning) icon = MB_ICONWARNING;
    if (request.Icon == MessageIcon::Error) icon = MB_ICONERROR;
    // A system message box has no details button: the cause goes under the text, as its own line.
    std::string text = request.Text;
    if (!request.Detail.empty()) text += "\n\nCause: " + request.Detail;
    MessageBoxW(dialog_, Wide(text).c_str(), Wide(request.Caption).c_str(), MB_OK | icon);
  }

  // LoaderHost
  void SetStatusText(const std::string& text) override { SetText(ids::kStatusText, text); }
  void SetPercentText(const std::string& text) override { SetText(ids::kPercentText, text); }
  void ShowPercentText() override { ShowAndPaint(ids::kPercentText); }
  void SetProgressRange(int low, int high) override {
    // PBM_SETRANGE32 takes full int limits; the older PBM_SETRANGE would cut them to 16 bits.
    SendMessageW(Item(ids::kProgressBar), PBM_SETRANGE32, static_cast<WPARAM>(low), high);
  }
  void SetProgressPos(int position) override {
    SendMessageW(Item(ids::kProgressBar), PBM_SETPOS, static_cast<WPARAM>(position), 0);
    UpdateWindow(Item(ids::kProgressBar));
  }
  void ShowProgressBar() override { ShowAndPaint(ids::kProgressBar); }
  // Takes at most one waiting message and returns at once when there is none. The message may
  // re-enter Handle and Command while OnLoadClicked is still on the stack.
  void PumpOneEvent() override {
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // PM_REMOVE has already taken the quit message from the queue, so it is posted again for
        // the outer loop to see.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      // IsDialogMessageW deals with keys such as Tab and Escape. A message it has processed must
      // not be dispatched a second time.
      if (!IsDialogMessageW(dialog_, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
  void ShowMessageBox(const std::string& text) override {
    ShowMessage({ids::kEngineBoxCaption, text, MessageIcon::Warning});
  }
  std::string ExecutablePath() override { return platform::OwnProgramPath(""); }
  std::string Argv0() override { return platform::OwnProgramPath(""); }

 private:
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  void SetText(int id, const std::string& text) {
    SetWindowTextW(Item(id), Wide(text).c_str());
    UpdateWindow(Item(id));
  }
  void ShowAndPaint(int id) {
    ShowWindow(Item(id), SW_SHOW);
    UpdateWindow(Item(id));
  }

  // Runs once, from WM_INITDIALOG, when the controls exist but the user has not yet acted.
  void Init() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    wchar_t about[128] = {};
    HMENU menu = GetSystemMenu(dialog_, FALSE);
    // The separator is added only when the entry's text was loaded, so the menu never ends in a
    // lone separator.
    if (menu != nullptr && LoadStringW(instance, ids::kAboutMenuText, about, 128) > 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(ids::kAboutCommand), about);
    }
    icon_ = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(ids::kIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    // The small icon is loaded at its own size, so that Windows need not shrink the large one for
    // the caption.
    smallIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ids::kIcon), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    picture_ = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(ids::kLoadBitmap),
                                               IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE));
    // The button only borrows the bitmap; the destructor deletes it.
    SendMessageW(Item(ids::kLoadButton), BM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(picture_));

    HWND list = Item(ids::kPortList);
    // Windows ports are COMn: the item shows n, and n is also what Load hands to the engine.
    for (const PortItem& item :
         PortListItems([](std::vector<std::string>& names) { return ListSerialPorts(names); })) {
      // The temporary wide string lives until SendMessageW returns, and that is long enough
      // because the list keeps its own copy.
      SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item.Text).c_str()));
    }
    SendMessageW(list, CB_SETCURSEL, 0, 0);

    // 16 points, bold Arial, for the two texts the engine writes; kept for the program's life.
    HDC screen = GetDC(dialog_);
    // A negative height asks for the size of the characters without the internal leading. At 96
    // dots per inch, 16 points give 16 * 96 / 72, rounded to 21, so the height is -21.
    const int height = -MulDiv(16, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(dialog_, screen);
    font_ = CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, L"Arial");
    for (int id : {ids::kStatusText, ids::kPercentText}) {
      SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
  }

  INT_PTR Command(int id, int notification) {
    if (id == ids::kLoadButton && notification == BN_CLICKED) {
      workflow_.OnLoadClicked(*this, *this);
      return TRUE;
    }
    if (id == ids::kBrowseButton && notification == BN_CLICKED) {
      Browse();
      return TRUE;
    }
    if (id == IDOK || id == IDCANCEL) {
      // Close and Escape end the program, but never while the engine still writes into the
      // dialog (a click let through between pieces).
      if (!workflow_.Running()) EndDialog(dialog_, id);
      return TRUE;
    }
    return FALSE;
  }

  void Browse() {
    std::wstring file(260, L'\0');
    const std::wstring filter = Wide(ids::kBrowseHexFilter) + L'\0' +
                                Wide(ids::kBrowseHexPatterns) + L'\0' +
                                Wide(ids::kBrowseAllFilter) + L'\0' + L"*.*" + L'\0' + L'\0';
    const std::wstring title = Wide(ids::kBrowseTitle);
    const std::wstring suffix = Wide(ids::kBrowseSuffix);
    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = dialog_;
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = file.data();
    request.nMaxFile = static_cast<DWORD>(file.size());
    request.lpstrTitle = title.c_str();
    request.lpstrDefExt = suffix.c_str();
    request.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameW(&request)) {
      SetWindowTextW(Item(ids::kFileName), file.c_str());
    }
    // The engine finds "Map" from the current folder, which the file dialog may have moved.
    const std::filesystem::path folder =
        platform::PathOf(platform::OwnProgramPath("")).parent_path();
    SetCurrentDirectoryW(folder.c_str());
  }

  static INT_PTR CALLBACK AboutProc(HWND about, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      EndDialog(about, LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  }

  // state_ is declared before workflow_ and so is destroyed after it; the workflow's lambda refers
  // to it.
  LoaderState state_;
  LoadWorkflow workflow_;
  HWND dialog_ = nullptr;
  // The dialog's GDI objects: made in Init, freed with the dialog object, after its window.
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HBITMAP picture_ = nullptr;
  HFONT font_ = nullptr;
};

// Links the window to its Win32Dialog. WM_INITDIALOG brings the object's address in lParam, and it
// is stored in the window for all later messages. Messages such as WM_SETFONT can arrive before
// that, find a null pointer and get the default handling.
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Dialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Win32Dialog*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  } else {
    self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  }
  return self == nullptr ? FALSE : self->Handle(dialog, message, wParam, lParam);
}

}  // namespace
}  // namespace varnel

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // VarnelFlashLoader.exe --station ...: the station's window instead of the dialog.
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> words;
  for (int i = 1; argv != nullptr && i < count; ++i) words.emplace_back(argv[i]);
  if (argv != nullptr) LocalFree(argv);
  if (!words.empty() && words[0] == L"--station") return varnel::app::RunStationWin32(words);
  varnel::Win32Dialog dialog;
  DialogBoxParamW(instance, MAKEINTRESOURCEW(varnel::ids::kMainDialog), nullptr, varnel::DialogProc,
                  reinterpret_cast<LPARAM>(&dialog));
  return 0;
}
