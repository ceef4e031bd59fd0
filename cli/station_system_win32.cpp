// Windows: no /dev/serial/by-id (patterns match nothing), COM names compared in capitals, and
// the console's control events as the stop request.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "cli/station_system.h"
#include "common/platform.h"
#include "link/network_port.h"

namespace varnel::cli {
namespace {

std::atomic<bool> stopAsked{false};

// The first event asks the station to stop; the next ones stop the boards under way too.
BOOL WINAPI NoteStop(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (stopAsked.exchange(true)) {
      platform::NoteEndingSignal(event == CTRL_C_EVENT ? 2 : event == CTRL_CLOSE_EVENT ? 1 : 15);
    }
    return TRUE;
  }
  return FALSE;
}

}  // namespace

std::vector<std::string> PortsMatching(const std::string&, const std::string&) {
  return {};
}

std::string SameDeviceKey(const std::string& port) {
  if (LooksLikeUrl(port)) return NormalNetworkPortName(port);
  std::string key = port;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return key;
}

void CatchStopRequests() {
  SetConsoleCtrlHandler(NoteStop, TRUE);
}

bool StopAsked() {
  return stopAsked;
}

void AskStop() {
  stopAsked = true;
}

}  // namespace varnel::cli
