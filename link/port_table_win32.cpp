// The port table on Windows: the serial ports the system lists under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (string values, each a name such as COM3);
// port number n is the device \\.\COMn. The network ports named in VARNEL_PORTS follow them.
// Windows builds only.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "link/network_port.h"
#include "link/port_table.h"

namespace varnel {

namespace {

// The COM ports the registry lists; false when the key cannot be read.
bool ListRegistryPorts(std::vector<std::string>& names) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD longestName = 0;
  DWORD longestData = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return false;
  }
  // One spare byte each, so every name and value stays terminated.
  std::vector<char> name(longestName + 1);
  std::vector<BYTE> data(longestData + 1);
  for (DWORD index = 0;; ++index) {
    std::fill(name.begin(), name.end(), '\0');
    std::fill(data.begin(), data.end(), BYTE{0});
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size()) - 1;
    DWORD type = 0;
    if (RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) !=
        ERROR_SUCCESS) {
      break;
    }
    if (type == REG_SZ) names.emplace_back(reinterpret_cast<const char*>(data.data()));
  }
  RegCloseKey(key);
  return true;
}

// The network ports the user names in VARNEL_PORTS (its other entries mean nothing here).
std::vector<std::string> NetworkPortsOfEnvironment() {
  std::vector<std::string> ports;
  if (const char* list = std::getenv("VARNEL_PORTS")) {
    for (std::string& entry : SplitPortList(list)) {
      if (LooksLikeUrl(entry)) ports.push_back(std::move(entry));
    }
  }
  return ports;
}

}  // namespace

bool ListSerialPorts(std::vector<std::string>& names) {
  names.clear();
  const bool registry = ListRegistryPorts(names);
  const std::vector<std::string> network = NetworkPortsOfEnvironment();
  names.insert(names.end(), network.begin(), network.end());
  return registry || !network.empty();
}

std::string PortDevicePath(int portNumber) {
  if (portNumber < 1) return {};
  return "\\\\.\\COM" + std::to_string(portNumber);
}

PortDescription DescribePort(const std::string&, const std::string&, const std::string&) {
  return {};  // the port name is all the registry list tells
}

bool PortPresent(const std::string& path) {
  if (LooksLikeUrl(path)) return NetworkPortReachable(path, kReachableWithinMs);
  // The system lists a port while its device is there; a name it does not list is looked up.
  std::vector<std::string> names;
  ListSerialPorts(names);
  for (const std::string& n : names) {
    if (path == "\\\\.\\" + n) return true;
  }
  if (path.empty() || path.rfind("\\\\.\\COM", 0) == 0) return false;
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int32_t AdapterLatencyTimerMs(const std::string&, const std::string&) {
  return -1;  // the adapter's own driver setting (Device Manager), not visible here
}

std::vector<std::string> PortTable() {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  ListSerialPorts(names);
  for (const std::string& n : names) paths.push_back(LooksLikeUrl(n) ? n : "\\\\.\\" + n);
  return paths;
}

}  // namespace varnel
