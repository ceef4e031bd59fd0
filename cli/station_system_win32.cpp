// Windows: no /dev/serial/by-id (patterns match nothing), COM names compared in capitals, and
// the console's control events as the stop request.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "cli/station_system.h"
#include "link/network_port.h"

namespace varnel::cli {
namespace {

std::atomic<bool> stopAsked{false};

BOOL WINAPI AskStop(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    stopAsked = true;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

std::vector<std::string> PortsMatching(const std::string&, const std::string&) {
  return {};
}

std::string SameDeviceKey(const std::string& port) {
  if (LooksLikeUrl(port)) return port;
  std::string key = port;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return key;
}

void CatchStopRequests() {
  SetConsoleCtrlHandler(AskStop, TRUE);
}

bool StopAsked() {
  return stopAsked;
}

}  // namespace varnel::cli
