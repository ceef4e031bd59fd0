// The console's width from its screen buffer's window.
#include <io.h>
#include <windows.h>

#include "cli/terminal_columns.h"

namespace varnel::cli {

std::size_t TerminalColumns(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return 0;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace varnel::cli
