// What the pieces of the station window share: the messages its reader thread posts, the texts
// between Win32's UTF-16 and our UTF-8, the GDI painting of the tiles and the totals bar
// (station_paint_win32.cpp) and the station child process (station_child_win32.cpp).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/station_tiles.h"
#include "common/platform.h"

namespace varnel::app::station_win32 {

constexpr UINT kLineMessage = WM_APP + 1;   // lParam: a std::string* of one output line
constexpr UINT kEndedMessage = WM_APP + 2;  // wParam: the station's exit status
constexpr int kGap = 6;                     // pixels between the window's parts

inline std::wstring Wide(const std::string& text) {
  return platform::PathOf(text).wstring();
}

inline std::string Utf8(const std::wstring& text) {
  return platform::Utf8Of(std::filesystem::path(text));
}

// Arial (Swiss) at `pixels` (6 at least); the caller deletes it.
HFONT MakeFont(int pixels, bool bold);

// A tile `w` by `h` at the origin of `dc`, drawn off screen first (no flicker at every percent).
void PaintTile(HDC dc, const SlotTileTexts& tile, int w, int h);

// The dark totals bar in `client`, one cell a text; the first one orange while `paused`.
void PaintTotals(HDC dc, RECT client, const std::vector<std::string>& cells, bool paused);

// varnel-loader.exe beside this program, run with --station --json in a job object: it ends with
// the window, even when this program is killed. Its output is read on a thread and posted to the
// window line by line (kLineMessage), then its exit status (kEndedMessage).
class StationChild {
 public:
  StationChild() = default;
  StationChild(const StationChild&) = delete;
  StationChild& operator=(const StationChild&) = delete;
  ~StationChild();  // ends the station if it still runs

  // Starts the station with `options` after --station --json, its lines going to `window`.
  bool Start(const std::vector<std::wstring>& options, HWND window, std::string& error);
  // Writes `line` to the station's standard input.
  void Tell(const std::string& line) const;
  // Ends the station at once.
  void End() const;

 private:
  struct Reader {
    HANDLE Output = nullptr;
    HANDLE Process = nullptr;
    HWND Window = nullptr;
  };
  static DWORD WINAPI ReadOutput(void* data);

  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  Reader reader_;
};

}  // namespace varnel::app::station_win32
