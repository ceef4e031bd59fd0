// The port table: COMn names the n-th serial device of a stable list. The list is the paths in
// the environment variable VARNEL_PORTS (colon-separated) when it is set, otherwise the serial
// devices the system has, in the order documented in the README. On POSIX the number of a device
// changes when a device that sorts before it comes or goes: the dialog therefore lists and opens
// the devices by their paths, and the numbers serve the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

// Fills `names` with one name per port: on Windows "COM1", "COM3", … as the system names them; on
// POSIX the device paths of the table ("/dev/ttyUSB0"). False when the table cannot be read, and
// on POSIX also when it holds no device (the list is then empty).
bool ListSerialPorts(std::vector<std::string>& names);

// The device path behind port number n (1-based); empty when there is none.
std::string PortDevicePath(int portNumber);

// All device paths of the table, in order.
std::vector<std::string> PortTable();

// The serial devices in `devFolder` (the system's is "/dev"), in the table's order: character
// devices only, ttyS entries only with a UART behind them (as `sysRoot`'s class/tty tells).
std::vector<std::string> SerialDevicesIn(const std::string& devFolder,
                                         const std::string& sysRoot = "/sys");

// What is behind a port as far as the system tells; empty fields are unknown. For a USB adapter
// sysfs gives vendor:product ("0403:6001"), the product name and the serial number; udev's
// /dev/serial/by-id holds a name for it that stays the same from plug to plug.
struct PortDescription {
  std::string UsbId;
  std::string Product;
  std::string Serial;
  std::string ById;  // the full path of the by-id link
  // The adapter's latency timer in ms (…/device/latency_timer, FTDI), -1 when it has none.
  int32_t LatencyTimerMs = -1;
};
// `sysRoot` and `byIdFolder` are the system's own unless a test gives a tree of its own.
PortDescription DescribePort(const std::string& path, const std::string& sysRoot = "/sys",
                             const std::string& byIdFolder = "/dev/serial/by-id");

// Whether the device `path` names is there now (a path from PortDevicePath or a --pn path); false
// for an empty path. For a network port name: whether its server accepts a TCP connection within
// kReachableWithinMs (NetworkPortReachable), so a --wait for a station ends once it is up.
bool PortPresent(const std::string& path);
// Short enough that a wait polling every 100 ms keeps its pace on a server that drops the
// connection attempt; a LAN or a loopback server answers far sooner.
inline constexpr int kReachableWithinMs = 100;

// The latency timer of the USB adapter behind `path` in milliseconds, from sysfs
// (/sys/class/tty/NAME/device/latency_timer, which the FTDI driver offers); -1 when the device
// has none or it cannot be read. Always -1 on Windows.
int32_t AdapterLatencyTimerMs(const std::string& path, const std::string& sysRoot = "/sys");

}  // namespace varnel
