// The station window with plain Win32 and GDI: the station runs as a child process in a job
// object (it ends with the window, even when this program is killed), its standard output is read
// on a thread and each line posted to the window, which takes it into a StationBoard and paints
// the tiles. Each tile and the totals bar are child windows whose text is what they show, so a
// screen reader or a test reads them with WM_GETTEXT.
#include "app/win32/station_win32.h"

#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/station_tiles.h"
#include "common/platform.h"

namespace varnel::app {
namespace {

constexpr wchar_t kWindowClass[] = L"VarnelStationWindow";
constexpr wchar_t kTileClass[] = L"VarnelStationTile";
constexpr wchar_t kTotalsClass[] = L"VarnelStationTotals";
constexpr wchar_t kTitle[] = L"Varnel Flash Loader station";
constexpr UINT kLineMessage = WM_APP + 1;   // lParam: a std::string* of one output line
constexpr UINT kEndedMessage = WM_APP + 2;  // wParam: the station's exit status
constexpr int kPauseId = 101;
constexpr int kSoundId = 102;
constexpr int kLotId = 103;
constexpr int kGap = 6;
constexpr int kControlsHeight = 30;

std::wstring Wide(const std::string& text) {
  return platform::PathOf(text).wstring();
}

std::string Utf8(const std::wstring& text) {
  return platform::Utf8Of(std::filesystem::path(text));
}

// One word of a command line, quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

COLORREF StateColour(const std::string& state) {
  if (state == "flashing") return RGB(0x9c, 0xc3, 0xff);
  if (state == "ok") return RGB(0x7f, 0xd6, 0x7f);
  if (state == "failed") return RGB(0xff, 0x80, 0x80);
  if (state == "port-problem" || state == "ledger-unreachable") return RGB(0xf5, 0xc2, 0x6b);
  return RGB(0xd8, 0xd8, 0xd8);
}

HFONT MakeFont(int pixels, bool bold) {
  return CreateFontW(-std::max(pixels, 6), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Arial");
}

// The largest type up to `pixels` at which `text` fits in `width`.
int FitPixels(HDC dc, const std::wstring& text, int pixels, int width, bool bold) {
  if (text.empty() || width <= 0) return pixels;
  HFONT font = MakeFont(pixels, bold);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  if (size.cx <= width) return pixels;
  return std::max(6, static_cast<int>(static_cast<double>(pixels) * width / size.cx));
}

void DrawLine(HDC dc, const std::wstring& text, RECT box, int pixels, bool bold, UINT flags) {
  HFONT font = MakeFont(pixels, bold);
  HGDIOBJ old = SelectObject(dc, font);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(font);
}

// The shape beside the state word: a ring (waiting), a triangle (flashing), a tick (pass), a
// cross (fail), an open triangle (no port, no ledger).
void DrawShape(HDC dc, const std::string& state, RECT box) {
  const int side = box.bottom - box.top;
  const int pen = std::max(2, side / 7);
  HPEN line = CreatePen(PS_SOLID, pen, RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, line);
  HGDIOBJ oldBrush =
      SelectObject(dc, GetStockObject(state == "flashing" ? BLACK_BRUSH : NULL_BRUSH));
  const int l = box.left + pen, t = box.top + pen, r = box.right - pen, b = box.bottom - pen;
  if (state == "ok") {
    const POINT tick[] = {{l, (t + b) / 2}, {l + (r - l) * 38 / 100, b}, {r, t}};
    Polyline(dc, tick, 3);
  } else if (state == "failed") {
    MoveToEx(dc, l, t, nullptr);
    LineTo(dc, r, b);
    MoveToEx(dc, r, t, nullptr);
    LineTo(dc, l, b);
  } else if (state == "flashing") {
    const POINT triangle[] = {{l, t}, {r, (t + b) / 2}, {l, b}};
    Polygon(dc, triangle, 3);
  } else if (state == "port-problem" || state == "ledger-unreachable") {
    const POINT triangle[] = {{(l + r) / 2, t}, {r, b}, {l, b}};
    Polygon(dc, triangle, 3);
  } else {
    Ellipse(dc, l, t, r, b);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(line);
}

void PaintTile(HDC dc, const SlotTileTexts& tile, int w, int h) {
  HBRUSH fill = CreateSolidBrush(StateColour(tile.State));
  RECT all{0, 0, w, h};
  FillRect(dc, &all, fill);
  DeleteObject(fill);
  // A failed board's tile has a heavy frame: the state by shape, not by colour alone.
  const bool failed = tile.State == "failed";
  const int frame = failed ? std::max(3, h / 45) : std::max(1, h / 120);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  for (int i = 0; i < frame; ++i) {
    RECT edge{i, i, w - i, h - i};
    FrameRect(dc, &edge, black);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const int margin = std::max(3, std::min(w, h) / 30) + std::max(3, h / 45);
  const int inner = w - 2 * margin;
  // The rows, as parts of the tile's height: header, word, instruction, serial, cause, last.
  const double parts[] = {0.11, 0.3, 0.11, 0.22, 0.14, 0.09};
  RECT rows[6];
  double y = margin * 0.5;
  for (int i = 0; i < 6; ++i) {
    rows[i] = {margin, static_cast<int>(y), margin + inner, static_cast<int>(y + h * parts[i])};
    y += h * parts[i];
  }
  const UINT line = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  const int small = std::max(6, static_cast<int>(h * parts[5] * 0.75));
  const int header = static_cast<int>(h * parts[0] * 0.8);
  const std::wstring number = std::to_wstring(tile.Number) + L"  ";
  DrawLine(dc, number, rows[0], header, true, line);
  SIZE numberSize{};
  {
    HFONT font = MakeFont(header, true);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, number.c_str(), static_cast<int>(number.size()), &numberSize);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  RECT name = rows[0];
  name.left += numberSize.cx;
  DrawLine(dc, Wide(tile.Name), name, header, false, line | DT_PATH_ELLIPSIS);

  const int wordRow = rows[1].bottom - rows[1].top;
  const int shapeGap = std::max(kGap, wordRow / 4);
  DrawShape(dc, tile.State, {rows[1].left, rows[1].top, rows[1].left + wordRow, rows[1].bottom});
  const int wordRoom = inner - wordRow - shapeGap;
  // Every word fits at the type of the widest; PASS and FAIL grow further.
  const int every = FitPixels(dc, Wide(kWidestStateWord), wordRow * 8 / 10, wordRoom, true);
  const int wordPixels =
      std::max(every, FitPixels(dc, Wide(tile.Word), wordRow * 8 / 10, wordRoom, true));
  RECT word = rows[1];
  word.left += wordRow + shapeGap;
  DrawLine(dc, Wide(tile.Word), word, wordPixels, true, line);

  RECT instruction = rows[2];
  if (tile.State == "flashing") {
    const int inset = (instruction.bottom - instruction.top) / 8;
    RECT bar{instruction.left, instruction.top + inset, instruction.right,
             instruction.bottom - inset};
    FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH done = CreateSolidBrush(RGB(0x2f, 0x6f, 0xd6));
    RECT part = bar;
    part.right = bar.left + (bar.right - bar.left) * tile.Percent / 100;
    FillRect(dc, &part, done);
    DeleteObject(done);
    FrameRect(dc, &bar, black);
    bar.left += 6;
    DrawLine(dc, Wide(tile.Instruction), bar, small, false, line | DT_END_ELLIPSIS);
  } else {
    const int pixels =
        FitPixels(dc, L"REMOVE BOARD", static_cast<int>(h * parts[2] * 0.8), inner, true);
    DrawLine(dc, Wide(tile.Instruction), instruction, pixels, true, line);
  }
  const int serial =
      FitPixels(dc, Wide(kWidestSerial), static_cast<int>(h * parts[3] * 0.8), inner, true);
  DrawLine(dc, Wide(tile.Serial), rows[3], FitPixels(dc, Wide(tile.Serial), serial, inner, true),
           true, line);
  DrawLine(dc, Wide(tile.Cause), rows[4], small, false, DT_LEFT | DT_WORDBREAK | DT_END_ELLIPSIS);
  DrawLine(dc, Wide(tile.Last), rows[5], small, false, line | DT_END_ELLIPSIS);
}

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
    if (job_ != nullptr) CloseHandle(job_);  // ends the station if it still runs
    if (input_ != nullptr) CloseHandle(input_);
    if (process_ != nullptr) CloseHandle(process_);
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
    const std::filesystem::path program =
        platform::PathOf(platform::OwnProgramPath("")).parent_path() / L"varnel-loader.exe";
    std::wstring command = Quoted(program.wstring()) + L" --station --json";
    for (const std::wstring& word : options) command += L" " + Quoted(word);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&inRead, &input_, &inherit, 0)) {
      error = "cannot make the station's pipes";
      return false;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_ != nullptr) {
      SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    const BOOL ok =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!ok) {
      error = "cannot start " + Utf8(program.wstring()) + " (error " +
              std::to_string(GetLastError()) + ")";
      CloseHandle(outRead);
      return false;
    }
    if (job_ != nullptr) AssignProcessToJobObject(job_, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    reader_ = {outRead, process_, window_};
    HANDLE thread = CreateThread(nullptr, 0, ReadOutput, &reader_, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
    return true;
  }

  HWND Window() const { return window_; }
  int Status() const { return status_; }

 private:
  struct Reader {
    HANDLE Output = nullptr;
    HANDLE Process = nullptr;
    HWND Window = nullptr;
  };

  // The station's output, line by line, to the window; its exit status at the end.
  static DWORD WINAPI ReadOutput(void* data) {
    const Reader reader = *static_cast<Reader*>(data);
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader.Output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      pending.append(buffer, got);
      for (std::size_t end = pending.find('\n'); end != std::string::npos;
           end = pending.find('\n')) {
        auto* line = new std::string(pending.substr(0, end));
        if (!line->empty() && line->back() == '\r') line->pop_back();
        pending.erase(0, end + 1);
        if (!PostMessageW(reader.Window, kLineMessage, 0, reinterpret_cast<LPARAM>(line))) {
          delete line;
        }
      }
    }
    CloseHandle(reader.Output);
    WaitForSingleObject(reader.Process, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(reader.Process, &status);
    PostMessageW(reader.Window, kEndedMessage, status, 0);
    return 0;
  }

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
        // Drawn off screen first: no flicker at every percent.
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
        HGDIOBJ old = SelectObject(memory, bitmap);
        PaintTile(memory, self->board_.Tiles()[index], client.right, client.bottom);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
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
      HBRUSH dark = CreateSolidBrush(RGB(0x20, 0x20, 0x20));
      FillRect(dc, &client, dark);
      DeleteObject(dark);
      if (self != nullptr) self->PaintTotals(dc, client);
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

  void PaintTotals(HDC dc, RECT client) const {
    const std::vector<std::string> cells = ShownTotals();
    const int cell = client.right / static_cast<int>(cells.size());
    int pixels = client.bottom * 6 / 10;
    for (const std::string& text : cells)
      pixels = std::min(pixels, FitPixels(dc, Wide(text), pixels, cell * 9 / 10, true));
    SetBkMode(dc, TRANSPARENT);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      RECT box{static_cast<int>(i) * cell, 0, static_cast<int>(i + 1) * cell, client.bottom};
      const bool pausedCell = board_.Paused() && i == 0;
      if (pausedCell) {
        HBRUSH orange = CreateSolidBrush(RGB(0xf5, 0xc2, 0x6b));
        RECT inside{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
        FillRect(dc, &inside, orange);
        DeleteObject(orange);
      }
      SetTextColor(dc, pausedCell ? RGB(0, 0, 0) : RGB(255, 255, 255));
      DrawLine(dc, Wide(cells[i]), box, pixels, true, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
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
    job_label_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, 0, 0, 0,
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
    for (HWND control : {job_label_, pause_, soundBox_, lotLabel_, lot_}) {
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
    MoveWindow(job_label_, x, kGap, jobWidth, kControlsHeight, TRUE);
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
      SetWindowTextW(job_label_, Wide("Job: " + board_.Job()).c_str());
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
    if (!running_ || input_ == nullptr) return;
    DWORD written = 0;
    WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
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
    if (job_ != nullptr) {
      TerminateJobObject(job_, 0);
    } else {
      TerminateProcess(process_, 0);
    }
  }

  bool sound_;
  HWND window_ = nullptr;
  HWND job_label_ = nullptr;
  HWND pause_ = nullptr;
  HWND soundBox_ = nullptr;
  HWND lotLabel_ = nullptr;
  HWND lot_ = nullptr;
  HWND totals_ = nullptr;
  WNDPROC lotProc_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<HWND> tiles_;
  StationBoard board_;
  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  Reader reader_;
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
