// What the drivers of our windows share: the checks they print, the texts between UTF-8 and
// UTF-16, a window's text and class, finding a program's top-level window, starting the program
// and telling the script where the window is for its screenshot.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace driver {

inline int failures = 0;

inline void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

inline std::wstring Wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
  return wide;
}

inline std::string Narrow(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
  return text;
}

// A window's text, asked for as a screen reader does (WM_GETTEXT, five seconds at most).
inline std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                      nullptr);
  return Narrow(text);
}

inline std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return Narrow(name);
}

// A visible top-level window of `process` that `wanted` takes, waiting up to `seconds`.
inline HWND WaitForWindow(DWORD process, const std::function<bool(HWND)>& wanted, int seconds) {
  struct Search {
    DWORD Process;
    const std::function<bool(HWND)>* Wanted;
    HWND Found;
  };
  const auto visit = [](HWND window, LPARAM data) -> BOOL {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->Process && IsWindowVisible(window) && (*search->Wanted)(window)) {
      search->Found = window;
      return FALSE;
    }
    return TRUE;
  };
  for (int i = 0; i < seconds * 10; ++i) {
    Search search{process, &wanted, nullptr};
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.Found != nullptr) return search.Found;
    Sleep(100);
  }
  return nullptr;
}

// Starts `command` (a whole command line) in `folder` (empty: this one); false when it cannot.
inline bool Start(const std::string& program, std::wstring command, const std::wstring& folder,
                  PROCESS_INFORMATION& process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    std::fprintf(stderr, "cannot start %s (error %lu)\n", program.c_str(), GetLastError());
    return false;
  }
  return true;
}

// "ready WIDTHxHEIGHT+X+Y": where the window is, for the script's screenshot.
inline void PrintReady(HWND window) {
  RECT frame{};
  GetWindowRect(window, &frame);
  std::printf("ready %ldx%ld+%ld+%ld\n", frame.right - frame.left, frame.bottom - frame.top,
              frame.left, frame.top);
  std::fflush(stdout);
}

}  // namespace driver
