#include "cli/presence.h"

#include <memory>
#include <thread>

#include "link/serial_port.h"

namespace varnel::cli {
namespace {

using Clock = std::chrono::steady_clock;
// How often the line is read.
constexpr auto kReadEvery = std::chrono::milliseconds(50);
// How long a slot whose port cannot be opened or read waits before it tries again.
constexpr auto kReopenAfter = std::chrono::milliseconds(500);

bool LineOn(const ModemLines& lines, PresenceLine line) {
  switch (line) {
    case PresenceLine::Cts:
      return lines.Cts;
    case PresenceLine::Dsr:
      return lines.Dsr;
    case PresenceLine::Dcd:
      return lines.Dcd;
    case PresenceLine::Ri:
      return lines.Ri;
    case PresenceLine::None:
      break;
  }
  return false;
}

}  // namespace

bool ReadPresenceLine(const std::string& word, PresenceLine& line) {
  if (word == "cts") line = PresenceLine::Cts;
  if (word == "dsr") line = PresenceLine::Dsr;
  if (word == "dcd") line = PresenceLine::Dcd;
  if (word == "ri") line = PresenceLine::Ri;
  return word == "cts" || word == "dsr" || word == "dcd" || word == "ri";
}

bool WaitForPresence(const std::string& port, PresenceLine line, bool on, Clock::duration settle,
                     const std::function<bool()>& ending) {
  const SerialOpener open = DefaultSerialOpener();
  std::unique_ptr<SerialSystem> handle;
  bool known = false;
  bool last = false;
  Clock::time_point since;
  while (!ending()) {
    if (!handle) {
      std::string reason;
      handle = open(port, reason);
      if (!handle) {
        known = false;
        std::this_thread::sleep_for(kReopenAfter);
        continue;
      }
    }
    ModemLines lines;
    if (!handle->ReadModemLines(lines)) {
      handle.reset();
      known = false;
      std::this_thread::sleep_for(kReopenAfter);
      continue;
    }
    const bool now = LineOn(lines, line);
    if (!known || now != last) {
      known = true;
      last = now;
      since = Clock::now();
    }
    if (last == on && Clock::now() - since >= settle) return true;
    std::this_thread::sleep_for(kReadEvery);
  }
  return false;
}

}  // namespace varnel::cli
