// The port list's items from the port table.
#include "app/port_items.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

PortLister Listing(bool ok, std::vector<std::string> names) {
  return [ok, names](std::vector<std::string>& out) {
    out = names;
    return ok;
  };
}

std::vector<std::string> Texts(const std::vector<PortItem>& items) {
  std::vector<std::string> texts;
  for (const PortItem& item : items) texts.push_back(item.Text);
  return texts;
}

TEST(PortListItems, FromTheTable) {
  const struct {
    bool Ok;
    std::vector<std::string> Names;
    std::vector<std::string> Items;
  } cases[] = {
      {true, {"COM1", "COM3", "COM10"}, {"1", "10", "3"}},
      {true, {"COM3", "COM1", "COM2"}, {"1", "2", "3"}},
      {true, {}, {}},
      {true, {"CNCA0", "COM4"}, {"4", "CNCA0"}},
      {true, {"COMx", "COMb", "COMA"}, {"A", "b", "x"}},  // text order, case not counting
      {false, {}, {"No Ports"}},
      {false, {"COM1"}, {"No Ports"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(PortListItems(Listing(c.Ok, c.Names))), c.Items)
        << ::testing::PrintToString(c.Names);
  }
}

TEST(PortListItems, DevicePathsShowTheDeviceAndHandOverThePath) {
  // A path names the device itself: the item shows its name and gives the engine the path, so
  // the number of devices sorting before it does not matter.
  const std::vector<PortItem> expected = {{"/tmp/sim-b", "/tmp/sim-b"},
                                          {"pts/3", "/dev/pts/3"},
                                          {"ttyACM0", "/dev/ttyACM0"},
                                          {"ttyUSB0", "/dev/ttyUSB0"},
                                          {"ttyUSB1", "/dev/ttyUSB1"}};
  EXPECT_EQ(PortListItems(Listing(true, {"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyACM0",
                                         "/dev/pts/3", "/tmp/sim-b"})),
            expected);
  // COMn names keep their numbers as values.
  EXPECT_EQ(PortListItems(Listing(true, {"COM3", "CNCA0"})),
            (std::vector<PortItem>{{"3", "3"}, {"CNCA0", "CNCA0"}}));
}

TEST(PortListItems, NoListerMeansNoPorts) {
  EXPECT_EQ(Texts(PortListItems(PortLister())), std::vector<std::string>{"No Ports"});
}

}  // namespace
}  // namespace varnel
