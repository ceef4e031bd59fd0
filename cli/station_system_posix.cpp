// POSIX: patterns over /dev/serial/by-id with fnmatch, devices by realpath, a flag for signals.
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/station_system.h"
#include "common/platform.h"
#include "link/network_port.h"

namespace varnel::cli {
namespace {

std::atomic<int> stopAsked{0};

// The first signal asks the station to stop; the next ones stop the boards under way too.
void NoteStop(int signalNumber) {
  if (stopAsked.exchange(1) != 0) platform::NoteEndingSignal(signalNumber);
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
  if (LooksLikeUrl(port)) return NormalNetworkPortName(port);
  struct stat facts {};
  if (::stat(port.c_str(), &facts) == 0 && S_ISCHR(facts.st_mode)) {
    return "device " + std::to_string(major(facts.st_rdev)) + ":" +
           std::to_string(minor(facts.st_rdev));
  }
  char resolved[PATH_MAX];
  if (realpath(port.c_str(), resolved) != nullptr) return resolved;
  return port;
}

void CatchStopRequests() {
  struct sigaction action = {};
  action.sa_handler = NoteStop;
  action.sa_flags = SA_RESTART;  // a slot's file writes go on; its line waits see EINTR and wait on
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool StopAsked() {
  return stopAsked.load() != 0;
}

void AskStop() {
  stopAsked.store(1);
}

}  // namespace varnel::cli
