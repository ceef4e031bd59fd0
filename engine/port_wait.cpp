// Ports that come and go, and adapters that hold bytes back.
#include "engine/port_wait.h"

#include <cmath>
#include <string>

#include "link/port_table.h"
#include "link/serial_port.h"

namespace varnel::engine {
namespace {

// Parses two kinds of command word, polls for a port before it is opened, and warns about adapter
// latency afterwards. The parsers write their output argument only on success, so a refused word
// leaves the caller's value alone. The two port functions read run.State.Link.SerialPort, which
// must already name the port; an empty DevicePath falls back to the path made from PortNumber.
constexpr unsigned kPortPollMs = 100;
constexpr double kLongestWaitSeconds = 3600.0;

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool DevicePortNumber(const std::string& word, int& number) {
  static const std::string kPrefix = R"(\\.\COM)";
  if (word.size() <= kPrefix.size() || word.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const std::string digits = word.substr(kPrefix.size());
  // The length cap keeps std::stoi within int range. "007" passes as 7, but "0150" is refused for
  // its four digits.
  if (!AllDigits(digits) || digits.size() > 3) return false;
  const int n = std::stoi(digits);
  if (n < 1 || n > kHighestPortNumber) return false;
  number = n;
  return true;
}

bool WaitSeconds(const std::string& word, double& seconds) {
  const std::size_t dot = word.find('.');
  const std::string whole = word.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : word.substr(dot + 1);
  if (!AllDigits(whole) || whole.size() > 4) return false;
  // AllDigits refuses empty text, so "2." fails here and ".5" fails on the line above.
  if (dot != std::string::npos && (!AllDigits(fraction) || fraction.size() > 3)) return false;
  double value = std::stod(whole);
  // "2.25" gives 2 + 25 / 10^2 = 2.25.
  if (!fraction.empty()) value += std::stod(fraction) / std::pow(10.0, fraction.size());
  // Four digits reach 9999, so the hour is enforced here: "3600" passes, "3600.5" does not.
  if (value > kLongestWaitSeconds) return false;
  seconds = value;
  return true;
}

void WaitForPort(Run& run, double seconds) {
  const CRS232& port = run.State.Link.SerialPort;
  const auto present = [&port] {
    return PortPresent(port.DevicePath.empty() ? PortDevicePath(port.PortNumber) : port.DevicePath);
  };
  // Counted in pauses, not on a clock: the host's pause is the only wait.
  const auto polls = static_cast<long>(std::ceil(seconds * 1000.0 / kPortPollMs));
  // Rounding up makes 0.25 s three pauses; zero seconds neither looks nor pauses.
  for (long i = 0; i < polls && !present(); ++i) run.Host.Pause(kPortPollMs);
}

void WarnAboutSlowAdapter(Run& run) {
  const CRS232& port = run.State.Link.SerialPort;
  if (port.LatencyTimerMs <= 1) return;
  const std::string path =
      port.DevicePath.empty() ? PortDevicePath(port.PortNumber) : port.DevicePath;
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  run.Host.ShowWarning(path + ": the adapter holds received bytes up to " +
                       std::to_string(port.LatencyTimerMs) +
                       " ms (its latency timer), which slows every exchange; set it to 1 ms: "
                       "echo 1 | sudo tee /sys/bus/usb-serial/devices/" +
                       name + "/latency_timer, or once for good with a udev rule (README)");
}

}  // namespace varnel::engine
