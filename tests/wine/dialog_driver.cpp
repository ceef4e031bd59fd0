// Drives VarnelFlashLoader.exe from outside, as a user would, and checks what it shows:
//   varnel_dialog_driver PROGRAM PORT FILE EXPECTED [HOLD_MS]
// It starts PROGRAM, finds its dialog, checks the controls' ids, classes, texts and initial
// visibility and the system menu's About command, picks PORT in the port list, types FILE, waits
// HOLD_MS (for a screenshot), clicks Load, waits for the "Load" message box, compares its text
// with EXPECTED, closes it and then the dialog. Exit status 0 when everything matched.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "window_driver.h"

namespace {

using driver::Check;
using driver::ClassOf;
using driver::TextOf;
using driver::Wide;

// The process's visible dialog with that caption, waiting up to `seconds`.
HWND WaitForDialog(DWORD process, const std::string& title, int seconds) {
  const std::wstring caption = Wide(title);
  return driver::WaitForWindow(
      process,
      [&](HWND window) {
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        return caption == text && ClassOf(window) == "#32770";
      },
      seconds);
}

struct Control {
  int Id;
  const char* ClassName;
  const char* Text;
  bool Visible;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PROGRAM PORT FILE EXPECTED [HOLD_MS]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], port = argv[2], file = argv[3], expected = argv[4];
  const DWORD hold = argc > 5 ? static_cast<DWORD>(std::atoi(argv[5])) : 0;

  std::wstring command = L"\"" + Wide(program) + L"\"";
  // Started from its own folder, as from the Explorer: the dialog finds "Map" from there.
  std::wstring folder = Wide(program);
  folder.resize(folder.find_last_of(L"\\/") == std::wstring::npos ? 0
                                                                  : folder.find_last_of(L"\\/"));
  PROCESS_INFORMATION process{};
  if (!driver::Start(program, command, folder, process)) return 1;
  HWND dialog = WaitForDialog(process.dwProcessId, "Varnel Flash Loader", 60);
  Check(dialog != nullptr, "the dialog \"Varnel Flash Loader\" appears");
  if (dialog == nullptr) {
    TerminateProcess(process.hProcess, 1);
    return 1;
  }

  const Control controls[] = {
      {1001, "ComboBox", "", true},          {1002, "Edit", "", true},
      {1006, "Button", "...", true},         {1003, "Button", "", true},
      {1004, "Static", "Loading...", false}, {1005, "msctls_progress32", "", false},
      {1007, "Static", "Static", false},     {1, "Button", "&Close", true},
  };
  for (const Control& c : controls) {
    HWND item = GetDlgItem(dialog, c.Id);
    const std::string name = "control " + std::to_string(c.Id);
    Check(item != nullptr, name + " exists");
    if (item == nullptr) continue;
    Check(ClassOf(item) == c.ClassName, name + " is a " + c.ClassName + " (" + ClassOf(item) + ")");
    if (c.Id != 1001) Check(TextOf(item) == c.Text, name + " reads \"" + TextOf(item) + "\"");
    Check((IsWindowVisible(item) != 0) == c.Visible,
          name + (c.Visible ? " is visible" : " is hidden"));
  }
  // The system menu's About entry, command 16: choosing it opens the About box.
  PostMessageW(dialog, WM_SYSCOMMAND, 16, 0);
  HWND about = WaitForDialog(process.dwProcessId, "About VarnelFlashLoader", 30);
  Check(about != nullptr, "system command 16 opens \"About VarnelFlashLoader\"");
  if (about != nullptr) {
    Check(FindWindowExW(about, nullptr, L"Static", L"Varnel Flash Loader, Version 1.0") != nullptr,
          "the About box reads \"Varnel Flash Loader, Version 1.0\"");
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 50 && IsWindow(about); ++i) Sleep(100);
    Check(!IsWindow(about), "OK closes the About box");
  }

  HWND list = GetDlgItem(dialog, 1001);
  const std::wstring portText = Wide(port);
  const LRESULT index = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(portText.c_str()));
  Check(index != CB_ERR, "the port list offers " + port);
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  const std::wstring fileText = Wide(file);
  SendMessageW(GetDlgItem(dialog, 1002), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(fileText.c_str()));
  Check(TextOf(GetDlgItem(dialog, 1002)) == file, "the file name box holds the file");
  driver::PrintReady(dialog);
  Sleep(hold);

  PostMessageW(GetDlgItem(dialog, 1003), BM_CLICK, 0, 0);
  HWND box = WaitForDialog(process.dwProcessId, "Load", 180);
  Check(box != nullptr, "the \"Load\" message box appears");
  if (box != nullptr) {
    const std::string text = TextOf(GetDlgItem(box, 0xFFFF));
    Check(text == expected, "the box reads \"" + text + "\"");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
    for (int id : {1004, 1005, 1007}) {
      Check(!IsWindowVisible(GetDlgItem(dialog, id)),
            "control " + std::to_string(id) + " is hidden after the run");
    }
  }
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  Check(ended, "Close ends the program");
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%d failure(s)\n", driver::failures);
  return driver::failures == 0 ? 0 : 1;
}
