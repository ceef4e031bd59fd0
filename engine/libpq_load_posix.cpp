// libpq on POSIX systems: libpq.so.5 from the system's library path (Debian's libpq5), or the
// file VARNEL_LIBPQ names; the connection's socket awaited with poll().
#include <dlfcn.h>
#include <poll.h>

#include <cstdlib>
#include <string>

#include "engine/libpq_load.h"

namespace varnel::engine::pg {
namespace {

constexpr const char* kSystemName = "libpq.so.5";

}  // namespace

LoadedLibpq LoadLibpq() {
  LoadedLibpq loaded;
  const char* setting = std::getenv(kLibpqSetting);
  const bool named = setting != nullptr && *setting != '\0';
  const std::string file = named ? setting : kSystemName;
  // The library stays for the life of the process: its connections may be open until the end.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    loaded.Error =
        "the PostgreSQL client library " + file + " could not be loaded (" +
        (why != nullptr ? why : "no reason given") +
        (named ? ")"
               : "): install Debian's libpq5, or name the file in " + std::string(kLibpqSetting));
    return loaded;
  }
  FillLibpq(loaded, file, [library](const char* name) { return ::dlsym(library, name); });
  return loaded;
}

bool WaitForSocket(int socket, bool write, int ms) {
  if (ms <= 0) return false;
  pollfd fd{socket, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  return ::poll(&fd, 1, ms) > 0;
}

}  // namespace varnel::engine::pg
