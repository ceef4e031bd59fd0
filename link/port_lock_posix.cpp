// POSIX: LCK..NAME files made with O_EXCL, the owner found alive with kill(pid, 0).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "link/network_port.h"
#include "link/port_lock.h"

namespace varnel {
namespace {

std::string LockFolder() {
  const char* folder = std::getenv("VARNEL_LOCK_DIR");
  return folder != nullptr && *folder != '\0' ? folder : "/var/lock";
}

// The owner of a lock file; 0 when it names none.
long OwnerOf(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid;
}

bool Running(long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// "process 1234 (varnel-loader --station ...)": the owner and its command line as far as known.
std::string Describe(long pid) {
  std::string text = "process " + std::to_string(pid);
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (command.empty()) return text;
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  const std::size_t slash = command.substr(0, command.find(' ')).rfind('/');
  if (slash != std::string::npos) command.erase(0, slash + 1);
  if (command.size() > 80) command = command.substr(0, 77) + "...";
  return text + " (" + command + ")";
}

}  // namespace

std::string PortLockFile(const std::string& port) {
  std::string name;
  if (LooksLikeUrl(port)) {
    if (!ValidNetworkPortName(port)) return "";
    name = NormalNetworkPortName(port);
    // "rfc2217://host:port" names LCK..rfc2217_host_port: the "//" goes, the ':' becomes '_'
    // below (erased rather than replaced: GCC 12 at -O3 reports a false -Wrestrict on replace).
    const std::size_t scheme = name.find("://");
    if (scheme != std::string::npos) name.erase(scheme + 1, 2);
  } else {
    char resolved[PATH_MAX];
    if (::realpath(port.c_str(), resolved) == nullptr) return "";
    name = resolved;
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  }
  for (char& c : name) {
    if (c == '/' || c == ':') c = '_';
  }
  return LockFolder() + "/LCK.." + name;
}

bool PortLock::Take(const std::string& port, std::string& holder) {
  const std::string file = PortLockFile(port);
  if (!file_.empty() && file == file_) return true;
  Release();
  if (file.empty()) return true;
  const long self = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      const int length = std::snprintf(text, sizeof text, "%10ld\n", self);
      const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
      ::close(fd);
      if (!written) {
        ::unlink(file.c_str());
        return true;  // a full disk: nothing can be locked
      }
      file_ = file;
      port_ = port;
      return true;
    }
    if (errno != EEXIST) return true;  // no lock folder to write in: nothing is locked
    const long owner = OwnerOf(file);
    if (owner == self) {
      port_ = port;
      return true;
    }
    if (owner != 0 && Running(owner)) {
      holder = Describe(owner);
      return false;
    }
    // A lock its owner left behind (killed, a power loss), or one being written this moment: a
    // file that names nobody yet is given a moment before it counts as left behind.
    if (owner == 0 && attempt == 0) {
      ::usleep(20000);
      continue;
    }
    ::unlink(file.c_str());
  }
  holder = "another process (" + file + ")";
  return false;
}

void PortLock::Release() {
  if (!file_.empty() && OwnerOf(file_) == static_cast<long>(::getpid())) ::unlink(file_.c_str());
  file_.clear();
  port_.clear();
}

}  // namespace varnel
