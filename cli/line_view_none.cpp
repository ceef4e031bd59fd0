// A build without the HTTP server (Windows: Debian's cpp-httplib is a Linux library): the line
// view says so. The Windows build's stations do use the database ledger (libpq.dll).
#include <cstdio>

#include "cli/line_view.h"
#include "engine/exit_classes.h"

namespace varnel::cli {

int LineView(const std::vector<std::string>&) {
  std::fprintf(stderr,
               "Error: The line view is not part of this build.\n"
               "Cause: its HTTP server (cpp-httplib) is in the Linux build; run the line view "
               "there, on the line's database\n");
  return static_cast<int>(ExitClass::Usage);
}

}  // namespace varnel::cli
