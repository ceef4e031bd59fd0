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

TEST(PortListItems, FromTheTable) {
  const struct {
    bool ok;
    std::vector<std::string> names;
    std::vector<std::string> items;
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
    EXPECT_EQ(PortListItems(Listing(c.ok, c.names)), c.items) << ::testing::PrintToString(c.names);
  }
}

TEST(PortListItems, NoListerMeansNoPorts) {
  EXPECT_EQ(PortListItems(PortLister()), std::vector<std::string>{"No Ports"});
}

}  // namespace
}  // namespace varnel
