// The port table. With VARNEL_PORTS set, its colon-separated paths and network port names
// (rfc2217://HOST:PORT, socket://HOST:PORT, which keep their own colons) are COM1, COM2, … in the
// order given (empty entries and entries with a control character are skipped). Otherwise the
// system's serial devices are listed in groups, each group in the numeric order of its device
// number: /dev/ttyS* that have a UART behind them, then /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyAMA*,
// /dev/ttyXRUSB*, /dev/rfcomm*; only character devices count (a regular file, a folder, a pipe or
// a dangling link named like one is not a port).
#include "link/port_table.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "link/network_port.h"

namespace varnel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGroups[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "ttyXRUSB", "rfcomm"};

// The device number after the group's prefix; -1 when the rest is not all digits.
long DeviceNumber(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  long n = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
    if (n > 1000000) return -1;
  }
  return n;
}

// A ttyS entry exists for every possible legacy UART; only those whose serial core reports a
// known UART type (sysfs "type" other than 0) have hardware behind them.
bool HasUart(const std::string& sysRoot, const std::string& name) {
  std::ifstream in(sysRoot + "/class/tty/" + name + "/type");
  int type = 0;
  if (!(in >> type)) return false;
  return type != 0;
}

// A terminal is a character device (a link is followed). Opening it to ask would move the
// adapter's control lines, so the kind of file is all that is looked at.
bool IsCharacterDevice(const fs::path& path) {
  std::error_code ec;
  return fs::is_character_file(fs::status(path, ec));
}

// A path with a control character (a line break, an escape) would split or garble every list it
// is shown in; no serial device is named so.
bool HasControlCharacter(const std::string& path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool ReadTable(std::vector<std::string>& paths) {
  paths.clear();
  if (const char* list = std::getenv("VARNEL_PORTS")) {
    for (std::string& path : SplitPortList(list)) {
      if (!HasControlCharacter(path)) paths.push_back(std::move(path));
    }
    return true;
  }
  std::error_code ec;
  if (!fs::is_directory("/dev", ec)) return false;
  paths = SerialDevicesIn("/dev");
  return true;
}

}  // namespace

std::vector<std::string> SerialDevicesIn(const std::string& devFolder, const std::string& sysRoot) {
  std::vector<std::string> paths;
  std::error_code ec;
  fs::directory_iterator it(devFolder, ec);
  if (ec) return paths;
  std::vector<std::vector<std::pair<long, std::string>>> found(std::size(kGroups));
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    for (size_t g = 0; g < std::size(kGroups); ++g) {
      const long n = DeviceNumber(name, kGroups[g]);
      if (n < 0) continue;
      if (!IsCharacterDevice(entry.path()) || HasControlCharacter(name)) break;
      if (g == 0 && !HasUart(sysRoot, name)) break;
      found[g].emplace_back(n, entry.path().string());
      break;
    }
  }
  for (auto& group : found) {
    std::sort(group.begin(), group.end());
    for (auto& [n, path] : group) paths.push_back(path);
  }
  return paths;
}

std::vector<std::string> PortTable() {
  std::vector<std::string> paths;
  ReadTable(paths);
  return paths;
}

bool ListSerialPorts(std::vector<std::string>& names) {
  names.clear();
  if (!ReadTable(names)) return false;
  return !names.empty();
}

std::string PortDevicePath(int portNumber) {
  const std::vector<std::string> paths = PortTable();
  if (portNumber < 1 || static_cast<size_t>(portNumber) > paths.size()) return {};
  return paths[static_cast<size_t>(portNumber) - 1];
}

namespace {

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

PortDescription DescribePort(const std::string& path, const std::string& sysRoot,
                             const std::string& byIdFolder) {
  PortDescription d;
  std::error_code ec;
  const fs::path device = fs::canonical(path, ec);
  if (ec) return d;

  // sysfs: the tty's device, then up its parents to the USB device that has the identifiers.
  std::error_code rootError;
  const fs::path root = fs::canonical(sysRoot, rootError);
  fs::path node =
      fs::canonical(fs::path(sysRoot) / "class" / "tty" / device.filename() / "device", ec);
  for (int depth = 0; !ec && !rootError && depth < 8 && node != root && node.has_relative_path();
       ++depth) {
    if (fs::exists(node / "idVendor", ec) && fs::exists(node / "idProduct", ec)) {
      d.UsbId = FirstLine(node / "idVendor") + ":" + FirstLine(node / "idProduct");
      d.Product = FirstLine(node / "product");
      d.Serial = FirstLine(node / "serial");
      break;
    }
    node = node.parent_path();
  }

  d.LatencyTimerMs = AdapterLatencyTimerMs(path, sysRoot);

  // udev's stable names: the by-id link that leads to this device.
  ec.clear();
  for (fs::directory_iterator it(byIdFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    if (fs::canonical(it->path(), linkError) == device && !linkError) {
      d.ById = it->path().string();
      break;
    }
  }
  return d;
}

bool PortPresent(const std::string& path) {
  if (LooksLikeUrl(path)) return NetworkPortReachable(path, kReachableWithinMs);
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

int32_t AdapterLatencyTimerMs(const std::string& path, const std::string& sysRoot) {
  std::error_code ec;
  const fs::path device = fs::canonical(path, ec);
  if (ec) return -1;
  std::ifstream in(fs::path(sysRoot) / "class" / "tty" / device.filename() / "device" /
                   "latency_timer");
  long ms = -1;
  if (!(in >> ms) || ms < 0 || ms > 255) return -1;
  return static_cast<int32_t>(ms);
}

}  // namespace varnel
