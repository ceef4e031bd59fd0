// The port table from VARNEL_PORTS (each test runs in its own process under CTest).
#include "link/port_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnel {
namespace {

struct EnvPorts {
  explicit EnvPorts(const char* value) { setenv("VARNEL_PORTS", value, 1); }
  ~EnvPorts() { unsetenv("VARNEL_PORTS"); }
};

TEST(PortTable, TheEnvironmentListNamesComPortsInOrder) {
  EnvPorts env("/dev/pts/7::/tmp/link-b:/dev/ttyUSB0:");
  EXPECT_EQ(PortTable(), (std::vector<std::string>{"/dev/pts/7", "/tmp/link-b", "/dev/ttyUSB0"}));
  // The list names the devices themselves; the numbers are the command line's.
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(ListSerialPorts(names));
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/pts/7", "/tmp/link-b", "/dev/ttyUSB0"}));
  EXPECT_EQ(PortDevicePath(1), "/dev/pts/7");
  EXPECT_EQ(PortDevicePath(3), "/dev/ttyUSB0");
  EXPECT_EQ(PortDevicePath(4), "");
  EXPECT_EQ(PortDevicePath(0), "");
  EXPECT_EQ(PortDevicePath(-1), "");
}

TEST(PortTable, EnvironmentEntriesWithControlCharactersAreRefused) {
  // A line break would split the lines of --list-ports; an escape would garble a terminal.
  EnvPorts env(
      "/dev/pts/7:/dev/tty\nUSB9:/dev/ttyUSB\x1b[2J:/dev/tty\x7f:/dev/tty\tX:/dev/ttyACM0");
  EXPECT_EQ(PortTable(), (std::vector<std::string>{"/dev/pts/7", "/dev/ttyACM0"}));
  EXPECT_EQ(PortDevicePath(2), "/dev/ttyACM0");
}

// Entries named like serial devices that are not terminals are not ports; a character device
// (here a link to a pseudo-terminal) is, in its group's numeric order.
TEST(PortTable, OnlyCharacterDevicesInTheFolderArePorts) {
  namespace fs = std::filesystem;
  const fs::path dev = fs::temp_directory_path() / ("varnel-dev-" + std::to_string(getpid()));
  const fs::path sys = dev / "sys";
  fs::create_directories(dev / "ttyUSB1");                // a folder
  std::ofstream(dev / "ttyUSB0") << "regular file";       // a regular file
  fs::create_symlink(dev / "nowhere", dev / "ttyUSB2");   // a dangling link
  ASSERT_EQ(mkfifo((dev / "ttyACM0").c_str(), 0600), 0);  // a pipe
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string pty = ptsname(master);
  fs::create_symlink(pty, dev / "ttyUSB10");
  fs::create_symlink(pty, dev / "ttyUSB9");
  fs::create_symlink(pty, dev / "ttyACM3");
  fs::create_symlink(pty, dev / "ttyUSBx");  // not a device number
  // ttyS entries need a UART in sysfs as well: S1 has one, S0 has none.
  fs::create_symlink(pty, dev / "ttyS0");
  fs::create_symlink(pty, dev / "ttyS1");
  fs::create_directories(sys / "class/tty/ttyS0");
  fs::create_directories(sys / "class/tty/ttyS1");
  std::ofstream(sys / "class/tty/ttyS0/type") << "0\n";
  std::ofstream(sys / "class/tty/ttyS1/type") << "4\n";

  const std::vector<std::string> found = SerialDevicesIn(dev.string(), sys.string());
  close(master);
  std::error_code ec;
  fs::remove_all(dev, ec);
  const std::string d = dev.string();
  EXPECT_EQ(found, (std::vector<std::string>{d + "/ttyS1", d + "/ttyUSB9", d + "/ttyUSB10",
                                             d + "/ttyACM3"}));
}

TEST(PortTable, AnEmptyListHasNoPorts) {
  EnvPorts env("");
  std::vector<std::string> names{"stale"};
  // No device at all is told as "no ports", which the dialog shows as its "No Ports" item.
  EXPECT_FALSE(ListSerialPorts(names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(PortDevicePath(1), "");
}

TEST(PortTable, TheSystemListHoldsOnlySerialDevicesInGroupOrder) {
  unsetenv("VARNEL_PORTS");
  const std::vector<std::string> table = PortTable();
  std::vector<std::string> names;
  EXPECT_EQ(ListSerialPorts(names), !table.empty());
  EXPECT_EQ(names, table);
  const char* groups[] = {"/dev/ttyS",   "/dev/ttyUSB",   "/dev/ttyACM",
                          "/dev/ttyAMA", "/dev/ttyXRUSB", "/dev/rfcomm"};
  size_t lastGroup = 0;
  for (const std::string& path : table) {
    size_t g = 0;
    while (g < std::size(groups) && path.rfind(groups[g], 0) != 0) ++g;
    ASSERT_LT(g, std::size(groups)) << path;
    EXPECT_GE(g, lastGroup) << path;
    lastGroup = g;
  }
}

// A small sysfs and by-id tree: a USB adapter whose tty sits two levels below its USB device, and
// a second device without USB identifiers.
TEST(PortTable, DescribePortReadsUsbIdentifiersAndTheStableName) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("varnel-ports-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path usb = root / "sys/devices/pci0/usb1/1-2";
  const fs::path iface = usb / "1-2:1.0/ttyUSB0";
  fs::create_directories(iface);
  fs::create_directories(root / "sys/devices/platform/serial8250/tty/ttyS0");
  fs::create_directories(root / "sys/class/tty/ttyUSB0");
  fs::create_directories(root / "sys/class/tty/ttyS0");
  fs::create_symlink(iface, root / "sys/class/tty/ttyUSB0/device");
  fs::create_symlink(root / "sys/devices/platform/serial8250/tty/ttyS0",
                     root / "sys/class/tty/ttyS0/device");
  std::ofstream(usb / "idVendor") << "0403\n";
  std::ofstream(usb / "idProduct") << "6001\n";
  std::ofstream(usb / "product") << "FT232R USB UART\n";
  std::ofstream(usb / "serial") << "A50285BI\n";
  std::ofstream(iface / "latency_timer") << "16\n";  // the FTDI driver's, on the port's device
  fs::create_directories(root / "dev/serial/by-id");
  std::ofstream(root / "dev/ttyUSB0") << "";
  std::ofstream(root / "dev/ttyS0") << "";
  const fs::path byId = root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  fs::create_symlink("../../ttyUSB0", byId);

  const std::string sys = (root / "sys").string();
  const std::string folder = (root / "dev/serial/by-id").string();
  const PortDescription usbPort = DescribePort((root / "dev/ttyUSB0").string(), sys, folder);
  EXPECT_EQ(usbPort.UsbId, "0403:6001");
  EXPECT_EQ(usbPort.Product, "FT232R USB UART");
  EXPECT_EQ(usbPort.Serial, "A50285BI");
  EXPECT_EQ(usbPort.ById, byId.string());
  EXPECT_EQ(usbPort.LatencyTimerMs, 16);
  const PortDescription plain = DescribePort((root / "dev/ttyS0").string(), sys, folder);
  EXPECT_EQ(plain.UsbId, "");
  EXPECT_EQ(plain.LatencyTimerMs, -1);
  std::ofstream(iface / "latency_timer") << "1\n";
  EXPECT_EQ(AdapterLatencyTimerMs((root / "dev/ttyUSB0").string(), sys), 1);
  std::ofstream(iface / "latency_timer") << "fast\n";
  EXPECT_EQ(AdapterLatencyTimerMs((root / "dev/ttyUSB0").string(), sys), -1);
  EXPECT_TRUE(PortPresent((root / "dev/ttyUSB0").string()));
  EXPECT_FALSE(PortPresent((root / "dev/ttyUSB1").string()));
  EXPECT_FALSE(PortPresent(""));
  EXPECT_EQ(plain.ById, "");
  EXPECT_EQ(DescribePort((root / "dev/none").string(), sys, folder).UsbId, "");
  fs::remove_all(root);
}

// A network port is there when its server takes a connection: a wait for a station ends as soon
// as the server is up.
TEST(PortTable, ANetworkPortIsPresentWhileItsServerListens) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  EXPECT_TRUE(PortPresent("rfc2217://" + where));
  EXPECT_TRUE(PortPresent("socket://" + where));
  EXPECT_FALSE(PortPresent("rfc2217://127.0.0.1:0"));  // no such port name
  EXPECT_FALSE(PortPresent("tcp://" + where));
  close(listener);
  EXPECT_FALSE(PortPresent("rfc2217://" + where));  // nobody listens any more
}

}  // namespace
}  // namespace varnel
