// The station window with plain Win32: the station runs as a child process (StationChild), each
// line of its output is posted to the window, which takes it into a StationBoard and has the tiles
// painted again. Each tile and the totals bar are child windows whose text is what they show, so
// a screen reader or a test reads them with WM_GETTEXT.
#include "app/win32/station_win32.h"

#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/station_tiles.h"
#include "app/win32/station_parts_win32.h"

namespace varnel::app {
namespace {

using station_win32::kEndedMessage;
using station_win32::kGap;
using station_win32::kLineMessage;
using station_win32::MakeFont;
using station_win32::PaintTile;
using station_win32::PaintTotals;
using station_win32::StationChild;
using station_win32::Utf8;
using station_win32::Wide;

constexpr wchar_t kWindowClass[] = L"VarnelStationWindow";
constexpr wchar_t kTileClass[] = L"VarnelStationTile";
constexpr wchar_t kTotalsClass[] = L"VarnelStationTotals";
constexpr wchar_t kTitle[] = L"Varnel Flash Loader station";
constexpr int kPauseId = 101;
constexpr int kSoundId = 102;
constexpr int kLotId = 103;
constexpr int kControlsHeight = 30;

// The texts a tile's window carries: "1 left: PASS; REMOVE BOARD; #1003; cause".
std::string TileText(const SlotTileTexts& tile) {
  return std::to_string(tile.Number) + " " + tile.Name + ": " + tile.Word + "; " +
         tile.Instruction + "; " + tile.Serial + "; " + tile.Cause;
}

class StationWin32 {
 public:
  explicit StationWin32(bool sound) : sound_(sound) {}
  StationWin32(const StationWin32&) = delete;
  StationWin32& operator=(const StationWin32&) = delete;
  ~StationWin32() {
    if (font_ != nullptr) DeleteObject(font_);
  }

  bool Create(bool fullScreen) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW main{};
    main.lpfnWndProc = WindowProc;
    main.hInstance = instance;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main.lpszClassName = kWindowClass;
    main.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(128));
    WNDCLASSW tile{};
    tile.lpfnWndProc = TileProc;
    tile.hInstance = instance;
    tile.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    tile.lpszClassName = kTileClass;
    WNDCLASSW totals = tile;
    totals.lpfnWndProc = TotalsProc;
    totals.lpszClassName = kTotalsClass;
    if (!RegisterClassW(&main) || !RegisterClassW(&tile) || !RegisterClassW(&totals)) return false;
    window_ =
        CreateWindowExW(0, kWindowClass, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        CW_USEDEFAULT, CW_USEDEFAULT, 1280, 800, nullptr, nullptr, instance, this);
    if (window_ == nullptr) return false;
    if (fullScreen) {
      SetWindowLongPtrW(window_, GWL_STYLE, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
      SetWindowPos(window_, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                   GetSystemMetrics(SM_CYSCREEN), SWP_FRAMECHANGED);
    }
    ShowWindow(window_, SW_SHOW);
    return true;
  }

  // Starts varnel-loader.exe beside this program with --station --json and `options`.
  bool Start(const std::vector<std::wstring>& options, std::string& error) {
    return station_.Start(options, window_, error);
  }

  HWND Window() const { return window_; }
  int Status() const { return status_; }

 private:
  static StationWin32* Self(HWND window) {
    return reinterpret_cast<StationWin32*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    StationWin32* self = Self(window);
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(window, message, wParam, lParam);
  }

  static LRESULT CALLBACK TileProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      StationWin32* self = Self(GetParent(window));
      const auto index = static_cast<std::size_t>(GetDlgCtrlID(window) - 1000);
      RECT client;
      GetClientRect(window, &client);
      if (self != nullptr && index < self->board_.Tiles().size()) {
        PaintTile(dc, self->board_.Tiles()[index], client.right, client.bottom);
      }
      EndPaint(window, &paint);
      return 0;
    }
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static LRESULT CALLBACK TotalsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      StationWin32* self = Self(GetParent(window));
      RECT client;
      GetClientRect(window, &client);
      PaintTotals(dc, client, self != nullptr ? self->ShownTotals() : std::vector<std::string>{},
                  self != nullptr && self->board_.Paused());
      EndPaint(window, &paint);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // An Enter in the lot field (a barcode scanner ends with one) sends the lot to the station.
  static LRESULT CALLBACK LotProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    StationWin32* self = Self(GetParent(edit));
    if (self != nullptr && message == WM_CHAR && wParam == VK_RETURN) {
      self->SendLot();
      return 0;
    }
    return self != nullptr ? CallWindowProcW(self->lotProc_, edit, message, wParam, lParam)
                           : DefWindowProcW(edit, message, wParam, lParam);
  }

  std::vector<std::string> ShownTotals() const {
    std::vector<std::string> cells = board_.TotalsCells();
    if (board_.Paused()) cells.insert(cells.begin(), "PAUSED");
    return cells;
  }

  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_CREATE:
        window_ = window;
        MakeControls();
        return 0;
      case WM_SIZE:
        Arrange();
        return 0;
      case WM_COMMAND:
        // Enter in the lot field, as the window's message loop hands it on.
        if (LOWORD(wParam) == IDOK && GetFocus() == lot_) SendLot();
        if (LOWORD(wParam) == kPauseId && HIWORD(wParam) == BN_CLICKED) {
          const bool pause = !board_.Paused() && !pauseAsked_;
          pauseAsked_ = pause;
          SetWindowTextW(pause_, pause ? L"Resume" : L"Pause");
          Tell(pause ? "pause\n" : "resume\n");
        }
        return 0;
      case kLineMessage: {
        auto* line = reinterpret_cast<std::string*>(lParam);
        Take(*line);
        delete line;
        return 0;
      }
      case kEndedMessage:
        running_ = false;
        status_ = static_cast<int>(wParam);
        SetWindowTextW(window_,
                       (Title() + L" (ended, status " + std::to_wstring(status_) + L")").c_str());
        if (closing_) DestroyWindow(window_);
        return 0;
      case WM_CLOSE:
        // No new board starts; the window closes when the boards being flashed have ended.
        closing_ = true;
        Tell("pause\n");
        CloseWhenIdle();
        return 0;
      case WM_DESTROY:
        PostQuitMessage(status_);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  void MakeControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    font_ = MakeFont(16, false);
    const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    jobLabel_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, 0, 0, 0,
                                0, window_, nullptr, instance, nullptr);
    pause_ =
        CreateWindowExW(0, L"BUTTON", L"Pause", child | BS_PUSHBUTTON, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPauseId)), instance, nullptr);
    soundBox_ =
        CreateWindowExW(0, L"BUTTON", L"Sound", child | BS_AUTOCHECKBOX, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSoundId)), instance, nullptr);
    SendMessageW(soundBox_, BM_SETCHECK, sound_ ? BST_CHECKED : BST_UNCHECKED, 0);
    lotLabel_ = CreateWindowExW(0, L"STATIC", L"Lot:", WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, 0, 0,
                                0, 0, window_, nullptr, instance, nullptr);
    lot_ =
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", child | ES_AUTOHSCROLL, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLotId)), instance, nullptr);
    SendMessageW(lot_, EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(L"Lot or work order (typed or scanned, then Enter)"));
    lotProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(lot_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LotProc)));
    totals_ = CreateWindowExW(0, kTotalsClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
                              nullptr, instance, nullptr);
    for (HWND control : {jobLabel_, pause_, soundBox_, lotLabel_, lot_}) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    ShowTotals();
  }

  void Arrange() {
    RECT client;
    GetClientRect(window_, &client);
    const int w = client.right, h = client.bottom;
    int x = kGap;
    const int jobWidth = board_.Job().empty() ? 0 : 260;
    MoveWindow(jobLabel_, x, kGap, jobWidth, kControlsHeight, TRUE);
    x += jobWidth + (jobWidth > 0 ? kGap : 0);
    MoveWindow(pause_, x, kGap, 100, kControlsHeight, TRUE);
    x += 100 + kGap;
    MoveWindow(soundBox_, x, kGap, 80, kControlsHeight, TRUE);
    x += 80 + kGap;
    MoveWindow(lotLabel_, x, kGap, 36, kControlsHeight, TRUE);
    x += 36;
    MoveWindow(lot_, x, kGap, std::max(40, w - x - kGap), kControlsHeight, TRUE);
    const int totalsHeight = std::clamp(h / 11, 28, 120);
    MoveWindow(totals_, kGap, h - kGap - totalsHeight, w - 2 * kGap, totalsHeight, TRUE);
    const int top = 2 * kGap + kControlsHeight;
    const int areaWidth = w - 2 * kGap;
    const int areaHeight = h - top - 2 * kGap - totalsHeight;
    const int count = static_cast<int>(tiles_.size());
    if (count == 0 || areaWidth <= 0 || areaHeight <= 0) return;
    const int columns = ColumnsFor(count, areaWidth, areaHeight);
    const int lines = (count + columns - 1) / columns;
    const int tileWidth = (areaWidth - (columns - 1) * kGap) / columns;
    const int tileHeight = (areaHeight - (lines - 1) * kGap) / lines;
    for (int i = 0; i < count; ++i) {
      MoveWindow(tiles_[static_cast<std::size_t>(i)], kGap + (i % columns) * (tileWidth + kGap),
                 top + (i / columns) * (tileHeight + kGap), tileWidth, tileHeight, TRUE);
    }
  }

  void Take(const std::string& line) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    const StationChange change = board_.Take(line, clock);
    if (change == StationChange::None) return;
    if (change == StationChange::Job) {
      SetWindowTextW(window_, Title().c_str());
      SetWindowTextW(jobLabel_, Wide("Job: " + board_.Job()).c_str());
      Arrange();
      return;
    }
    if (change == StationChange::Paused) {
      pauseAsked_ = false;
      SetWindowTextW(pause_, board_.Paused() ? L"Resume" : L"Pause");
    }
    const std::vector<SlotTileTexts>& tiles = board_.Tiles();
    bool added = false;
    while (tiles_.size() < tiles.size()) {
      tiles_.push_back(
          CreateWindowExW(0, kTileClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000 + tiles_.size())),
                          GetModuleHandleW(nullptr), nullptr));
      added = true;
    }
    if (added) Arrange();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const std::wstring text = Wide(TileText(tiles[i]));
      wchar_t shown[1024] = {};
      GetWindowTextW(tiles_[i], shown, 1024);
      if (text != shown || change == StationChange::Slot) {
        SetWindowTextW(tiles_[i], text.c_str());
        InvalidateRect(tiles_[i], nullptr, FALSE);
      }
    }
    ShowTotals();
    const bool soundOn = SendMessageW(soundBox_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (board_.BoardEnded() && soundOn) {
      // One beep for a pass, two for a failure.
      MessageBeep(board_.BoardPassed() ? MB_OK : MB_ICONHAND);
      if (!board_.BoardPassed()) MessageBeep(MB_ICONHAND);
    }
    if (closing_) CloseWhenIdle();
  }

  void ShowTotals() {
    std::string text;
    for (const std::string& cell : ShownTotals()) text += (text.empty() ? "" : ", ") + cell;
    if (board_.Ended()) text += " (ended)";
    SetWindowTextW(totals_, Wide(text).c_str());
    InvalidateRect(totals_, nullptr, FALSE);
  }

  std::wstring Title() const {
    return board_.Job().empty() ? std::wstring(kTitle)
                                : std::wstring(kTitle) + L" - " + Wide(board_.Job());
  }

  void SendLot() {
    const int length = GetWindowTextLengthW(lot_);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(lot_, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    std::string value = Utf8(text);
    // One line: a scanner's control characters never split it.
    value.erase(
        std::remove_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }),
        value.end());
    Tell("lot=" + value + "\n");
  }

  void Tell(const std::string& line) {
    if (running_) station_.Tell(line);
  }

  // Ends the station once no board is being flashed, then the window.
  void CloseWhenIdle() {
    if (!running_) {
      DestroyWindow(window_);
      return;
    }
    for (const SlotTileTexts& tile : board_.Tiles()) {
      if (tile.State == "flashing") return;
    }
    station_.End();
  }

  bool sound_;
  HWND window_ = nullptr;
  HWND jobLabel_ = nullptr;
  HWND pause_ = nullptr;
  HWND soundBox_ = nullptr;
  HWND lotLabel_ = nullptr;
  HWND lot_ = nullptr;
  HWND totals_ = nullptr;
  WNDPROC lotProc_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<HWND> tiles_;
  StationBoard board_;
  StationChild station_;
  bool running_ = true;
  bool closing_ = false;
  bool pauseAsked_ = false;
  int status_ = 0;
};

}  // namespace

int RunStationWin32(const std::vector<std::wstring>& words) {
  std::vector<std::wstring> options;
  bool fullScreen = false;
  bool sound = true;
  bool stationOptions = false;  // after -c, every word is the station's
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::wstring& word = words[i];
    if (word == L"-c") stationOptions = true;
    if (word == L"--fullscreen" && !stationOptions) {
      fullScreen = true;
    } else if (word == L"--no-sound" && !stationOptions) {
      sound = false;
    } else {
      options.push_back(word);
    }
  }
  StationWin32 station(sound);
  if (!station.Create(fullScreen)) return 1;
  std::string error;
  if (!station.Start(options, error)) {
    MessageBoxW(station.Window(), Wide(error).c_str(), kTitle, MB_OK | MB_ICONERROR);
    DestroyWindow(station.Window());
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(station.Window(), &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return station.Status();
}

}  // namespace varnel::app
