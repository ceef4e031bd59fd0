// libpq on Windows: libpq.dll, looked for in the program's own folder and the system's folders
// (never the current folder, where anybody's file could stand), or the file VARNEL_LIBPQ names
// (a full path; the DLLs it needs are then found beside it). The connection's socket is awaited
// with WSAPoll.
#include <winsock2.h>
// windows.h after winsock2.h: first, it would bring the old winsock.h.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/platform.h"
#include "engine/libpq_load.h"

namespace varnel::engine::pg {
namespace {

constexpr const wchar_t* kSystemName = L"libpq.dll";

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD size = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = size != 0 && text != nullptr ? std::string(text, size) : "";
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

LoadedLibpq LoadLibpq() {
  LoadedLibpq loaded;
  const wchar_t* setting = ::_wgetenv(L"VARNEL_LIBPQ");
  const bool named = setting != nullptr && *setting != L'\0';
  std::string file = "libpq.dll";
  HMODULE library = nullptr;
  if (named) {
    file = platform::Utf8Of(std::filesystem::path(setting));
    if (!std::filesystem::path(setting).is_absolute()) {
      loaded.Error =
          std::string(kLibpqSetting) + " names " + file + ": it takes the full path of libpq.dll";
      return loaded;
    }
    // Its own folder first for the DLLs it needs (a PostgreSQL installation's bin folder).
    library = ::LoadLibraryExW(setting, nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  } else {
    library = ::LoadLibraryExW(kSystemName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  if (library == nullptr) {
    const std::string why = SystemMessage(::GetLastError());
    loaded.Error = "the PostgreSQL client library " + file + " could not be loaded (" + why + ")";
    if (!named) {
      loaded.Error +=
          ": put PostgreSQL's 64-bit libpq.dll and the DLLs it needs beside "
          "varnel-loader.exe, or name its full path in " +
          std::string(kLibpqSetting);
    }
    return loaded;
  }
  FillLibpq(loaded, file, [library](const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(library, name));
  });
  return loaded;
}

bool WaitForSocket(int socket, bool write, int ms) {
  if (ms <= 0) return false;
  WSAPOLLFD fd{};
  fd.fd = static_cast<SOCKET>(socket);
  fd.events = write ? POLLWRNORM : POLLRDNORM;
  return ::WSAPoll(&fd, 1, ms) > 0;
}

}  // namespace varnel::engine::pg
