// The width of the terminal the station's live view is drawn on. terminal_columns_posix.cpp and
// terminal_columns_win32.cpp implement it, chosen by the build.
#pragma once

#include <cstddef>
#include <cstdio>

namespace varnel::cli {

// The columns of the terminal `stream` writes to, or 0 when it is not a terminal or does not say.
std::size_t TerminalColumns(std::FILE* stream);

}  // namespace varnel::cli
