// POSIX: patterns over /dev/serial/by-id with fnmatch, devices by realpath, a flag for signals.
#include <fnmatch.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/station_system.h"
#include "link/network_port.h"

namespace varnel::cli {
namespace {

volatile std::sig_atomic_t stopAsked = 0;

void AskStop(int) {
  stopAsked = 1;
}

}  // namespace

std::vector<std::string> PortsMatching(const std::string& pattern, const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    const std::string& subject = pattern.rfind('/', 0) == 0 ? path : name;
    if (fnmatch(pattern.c_str(), subject.c_str(), 0) == 0) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string SameDeviceKey(const std::string& port) {
  if (LooksLikeUrl(port)) return port;
  char resolved[PATH_MAX];
  if (realpath(port.c_str(), resolved) != nullptr) return resolved;
  return port;
}

void CatchStopRequests() {
  struct sigaction action = {};
  action.sa_handler = AskStop;
  action.sa_flags = SA_RESTART;  // a slot's file writes go on; its line waits see EINTR and wait on
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopAsked() {
  return stopAsked != 0;
}

}  // namespace varnel::cli
