// The terminal's width from TIOCGWINSZ.
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal_columns.h"

namespace varnel::cli {

std::size_t TerminalColumns(std::FILE* stream) {
  const int fd = fileno(stream);
  if (fd < 0 || isatty(fd) == 0) return 0;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace varnel::cli
