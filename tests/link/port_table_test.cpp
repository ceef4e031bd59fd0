// The port table from VARNEL_PORTS (each test runs in its own process under CTest).
#include "link/port_table.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace varnel {
namespace {

struct EnvPorts {
  explicit EnvPorts(const char* value) { setenv("VARNEL_PORTS", value, 1); }
  ~EnvPorts() { unsetenv("VARNEL_PORTS"); }
};

TEST(PortTable, TheEnvironmentListNamesComPortsInOrder) {
  EnvPorts env("/dev/pts/7::/tmp/link-b:/dev/ttyUSB0:");
  EXPECT_EQ(PortTable(), (std::vector<std::string>{"/dev/pts/7", "/tmp/link-b", "/dev/ttyUSB0"}));
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(ListSerialPorts(names));
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3"}));
  EXPECT_EQ(PortDevicePath(1), "/dev/pts/7");
  EXPECT_EQ(PortDevicePath(3), "/dev/ttyUSB0");
  EXPECT_EQ(PortDevicePath(4), "");
  EXPECT_EQ(PortDevicePath(0), "");
  EXPECT_EQ(PortDevicePath(-1), "");
}

TEST(PortTable, AnEmptyListHasNoPorts) {
  EnvPorts env("");
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(ListSerialPorts(names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(PortDevicePath(1), "");
}

TEST(PortTable, TheSystemListHoldsOnlySerialDevicesInGroupOrder) {
  unsetenv("VARNEL_PORTS");
  const std::vector<std::string> table = PortTable();
  std::vector<std::string> names;
  ASSERT_TRUE(ListSerialPorts(names));
  ASSERT_EQ(names.size(), table.size());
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

}  // namespace
}  // namespace varnel
