// Drives VarnelFlashLoader.exe --station from outside and checks what its window shows:
//   varnel_station_driver PROGRAM LINES HEARD [HOLD_MS]
// PROGRAM's folder holds the fake station as varnel-loader.exe; it prints LINES and logs what it
// is told to HEARD. The driver waits for the four tiles and the totals of LINES (each tile's
// window text is what it shows), prints "ready GEOMETRY" and holds HOLD_MS for a screenshot, then
// pauses (the board in flight ends, the waiting tile says PAUSED), resumes (a board starts),
// scans a lot, and closes the window; the station must have been told each of these, and be ended
// with the window. Exit status 0 when everything matched.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window_driver.h"

namespace {

using driver::Check;
using driver::ClassOf;
using driver::TextOf;
using driver::Wide;

struct Children {
  std::vector<HWND> Tiles;
  HWND Totals = nullptr;
};

BOOL CALLBACK VisitChild(HWND window, LPARAM data) {
  Children* children = reinterpret_cast<Children*>(data);
  const std::string name = ClassOf(window);
  if (name == "VarnelStationTile") children->Tiles.push_back(window);
  if (name == "VarnelStationTotals") children->Totals = window;
  return TRUE;
}

// What the window shows: its title, each tile's text by slot, then the totals.
std::vector<std::string> Shown(HWND window) {
  Children children;
  EnumChildWindows(window, VisitChild, reinterpret_cast<LPARAM>(&children));
  std::vector<std::string> shown = {TextOf(window)};
  std::vector<std::string> tiles(children.Tiles.size());
  for (HWND tile : children.Tiles) {
    const auto index = static_cast<std::size_t>(GetDlgCtrlID(tile) - 1000);
    if (index < tiles.size()) tiles[index] = TextOf(tile);
  }
  shown.insert(shown.end(), tiles.begin(), tiles.end());
  shown.push_back(children.Totals != nullptr ? TextOf(children.Totals) : "(no totals)");
  return shown;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n    " + line;
  return text;
}

// Waits up to a minute for the window to show `expected` (the station's lines come through a
// pipe and a thread), then checks it.
void Expect(HWND window, const std::vector<std::string>& expected, const std::string& what) {
  std::vector<std::string> shown;
  for (int i = 0; i < 600; ++i) {
    shown = Shown(window);
    if (shown == expected) break;
    Sleep(100);
  }
  Check(shown == expected,
        what +
            (shown == expected ? "" : ": shows" + Lines(shown) + "\n  expected" + Lines(expected)));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PROGRAM LINES HEARD [HOLD_MS]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], lines = argv[2], heard = argv[3];
  const DWORD hold = argc > 4 ? static_cast<DWORD>(std::atoi(argv[4])) : 0;
  std::wstring command = L"\"" + Wide(program) + L"\" --station --lines \"" + Wide(lines) +
                         L"\" --heard \"" + Wide(heard) + L"\"";
  PROCESS_INFORMATION process{};
  if (!driver::Start(program, command, L"", process)) return 1;
  HWND window = driver::WaitForWindow(
      process.dwProcessId, [](HWND w) { return ClassOf(w) == "VarnelStationWindow"; }, 60);
  Check(window != nullptr, "the station window appears");
  if (window == nullptr) {
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  SetWindowPos(window, HWND_TOP, 0, 0, 1280, 800, SWP_SHOWWINDOW);
  const std::string title = "Varnel Flash Loader station - Line 3 rev C";
  const std::string cause = "verify: byte 0x08000010 reads 0x00, not 0x5A";
  Expect(window,
         {title, "1 left: PASS; REMOVE BOARD; #1003; ", "2 middle: FLASHING 42 %; Writing; ; ",
          "3 right: FAIL; REMOVE BOARD; ; " + cause, "4 COM14: WAITING; PLACE A BOARD; ; ",
          "BOARDS 2, PASS 1, FAIL 1, YIELD 50.0 %, 120.0 / HOUR"},
         "the tiles and totals of the station's lines");
  driver::PrintReady(window);
  Sleep(hold);

  HWND pause = GetDlgItem(window, 101);
  Check(TextOf(pause) == "Pause", "the Pause button (" + TextOf(pause) + ")");
  SendMessageW(pause, BM_CLICK, 0, 0);
  Expect(window,
         {title, "1 left: PASS; REMOVE BOARD; #1003; ", "2 middle: PASS; REMOVE BOARD; #1004; ",
          "3 right: FAIL; REMOVE BOARD; ; " + cause, "4 COM14: WAITING; PAUSED; ; ",
          "PAUSED, BOARDS 3, PASS 2, FAIL 1, YIELD 66.7 %, 120.0 / HOUR"},
         "paused: the board in flight ended, no new one");
  Check(TextOf(pause) == "Resume", "the button then says Resume (" + TextOf(pause) + ")");
  SendMessageW(pause, BM_CLICK, 0, 0);
  Expect(window,
         {title, "1 left: PASS; REMOVE BOARD; #1003; ", "2 middle: PASS; REMOVE BOARD; #1004; ",
          "3 right: FAIL; REMOVE BOARD; ; " + cause, "4 COM14: FLASHING 5 %; Writing; ; ",
          "BOARDS 3, PASS 2, FAIL 1, YIELD 66.7 %, 120.0 / HOUR"},
         "resumed: a board starts");
  Check(TextOf(pause) == "Pause", "the button says Pause again (" + TextOf(pause) + ")");

  // A scanner types the lot and Enter.
  HWND lot = GetDlgItem(window, 103);
  SendMessageW(lot, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"LOT-7"));
  SendMessageW(lot, WM_CHAR, VK_RETURN, 0);

  // Closing pauses the station, lets slot 4's board end, then ends the station and the window.
  PostMessageW(window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  Check(ended, "the window closes");
  if (!ended) TerminateProcess(process.hProcess, 1);
  const std::string told = ReadAll(heard);
  Check(told.find("pause\nresume\nlot=LOT-7\npause\n") != std::string::npos,
        "the station was told pause, resume, the lot and pause at the close:\n" + told);
  const unsigned long pid =
      std::strtoul(told.c_str() + (told.rfind("pid ", 0) == 0 ? 4 : 0), nullptr, 10);
  HANDLE station = pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)) : nullptr;
  Check(station == nullptr || WaitForSingleObject(station, 30000) == WAIT_OBJECT_0,
        "the station ended with the window");
  if (station != nullptr) CloseHandle(station);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return driver::failures == 0 ? 0 : 1;
}
