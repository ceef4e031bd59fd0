// A build without the HTTP server (Windows): the line view says so.
#include <cstdio>

#include "cli/line_view.h"
#include "engine/exit_classes.h"

namespace varnel::cli {

int LineView(const std::vector<std::string>&) {
  std::fprintf(stderr,
               "Error: The line view is not part of this build.\n"
               "Cause: it needs libpq and cpp-httplib, which the Linux build has\n");
  return static_cast<int>(ExitClass::Usage);
}

}  // namespace varnel::cli
