// What the engine must never do: work on a device that is not the map's, leave old bytes behind
// a skipped blank block, keep a port the run did not name, or wait for an erase longer than the
// device can take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/product_lines.h"
#include "engine_fixture.h"

namespace varnel::test {
namespace {

class TrustTest : public EngineTest {};

TEST_F(TrustTest, ADeviceThatIsNotTheMapsProductIsRefusedBeforeAnythingChanges) {
  WriteMap("F1", MapText(8, 0x800, "FF", "ProductId=0x414\n"));
  WriteMap("Own", MapText(8));  // a user's map without a product: taken as it is
  struct Case {
    uint16_t Product;
    std::string Map;
    int Result;
    std::string Message;
  } cases[] = {
      {0x413, "F1", 1, "The device (product 0x413) does not match the map F1 (product 0x414)."},
      {0x414, "F1", 0, ""},
      {0x413, "Own", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Map + " " + std::to_string(c.Product));
    sim::DeviceConfig config;
    config.ProductId = c.Product;
    MakeDevice(config);
    Fill(0x00);
    EXPECT_EQ(Run(Join(Connect(c.Map), {"-e", "--sec", "1", "1"})), c.Result);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    // Refused: no erase command reached the device, the page keeps its bytes.
    const auto& codes = device_->ReceivedCodes();
    const bool erased = std::count(codes.begin(), codes.end(), 0x43) +
                            std::count(codes.begin(), codes.end(), 0x44) >
                        0;
    EXPECT_EQ(erased, c.Result == 0);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  }
}

TEST_F(TrustTest, ABlankBlockIsLeftOutOnlyWhereTheRunErased) {
  // Page 0 of the file is all 0xFF; page 1 holds data. Only page 1 is erased by the run: page 0
  // still holds old bytes, so its blank block must be written (and then fails verification, as
  // programming cannot set bits), never skipped and reported as done.
  WriteMap("T", MapText(4));
  std::vector<uint8_t> data(0x1000, 0xFF);
  for (size_t i = 0x800; i < 0x1000; ++i) data[i] = static_cast<uint8_t>(i);
  const std::string file = dir_.File("app.bin");
  WriteImage(file, {{0, data}});
  Fill(0x00);
  EXPECT_EQ(Run(Join(Connect(), {"-e", "--sec", "1", "1", "-d", "--fn", file, "--a", "08000000",
                                 "--o", "--v"})),
            1);
  EXPECT_EQ(state_.LastErrorText(), "Some pages may be write protected.");
  EXPECT_EQ(state_.LastError.Cause, "read-back differs at 0x08000000: 0xFF written, 0x00 read");

  // With the whole page erased by the run the blank blocks may be left out: the run succeeds.
  MakeDevice(sim::DeviceConfig{});
  Fill(0x00);
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--sec", "2", "0", "1", "-d", "--fn", file, "--a",
                                 "08000000", "--o", "--v"})),
            0)
      << state_.LastErrorText();
  EXPECT_EQ(Flash(0x08000000, 0x1000), data);
}

TEST_F(TrustTest, APortLeftOpenByAnEarlierRunIsClosedAndTheNamedOneOpened) {
  WriteMap("T", MapText(2));
  std::vector<std::string> opened;
  state_.Link.SerialPort.SetOpener([this, &opened](const std::string& path, std::string& why) {
    opened.push_back(path);
    return MemorySerialOpener(*device_)(path, why);
  });
  // An earlier run left its port open (as a routine that did not verify does).
  state_.Link.SerialPort.DevicePath = "/dev/first";
  ASSERT_EQ(state_.Link.OpenPort(), ResultOk);
  EXPECT_EQ(
      Run({"-c", "--pn", "/dev/second", "--co", "ON", "-Rts", "--Lo", "--Hi", "-i", "T", "-v"}), 0)
      << state_.LastErrorText();
  EXPECT_EQ(opened, (std::vector<std::string>{"/dev/first", "/dev/second"}));
  EXPECT_EQ(state_.Link.SerialPort.DevicePath, "/dev/second");
}

TEST(WorkBudget, TheLongWaitsFollowTheMapsEraseUnits) {
  struct Case {
    uint32_t Pages;
    std::vector<uint32_t> Sizes;  // one size per page when given, else Pages of 2 KB
    uint32_t MassMs;
    uint32_t UnitMs;
  } cases[] = {
      {256, {}, 40, 40},  // F1 512 KB: a page and the mass erase 40 ms each
      {0, {0x4000, 0x4000, 0x4000, 0x4000, 0x10000, 0x20000, 0x20000, 0x20000}, 9100, 2000},
      {0, {0x4000, 0x10000}, 1600, 1100},
  };
  for (const Case& c : cases) {
    DeviceMap map;
    for (uint32_t i = 0; i < c.Pages; ++i) map.Pages.push_back(MapPage{"", 0, i, 0x800, 1, true});
    for (uint32_t size : c.Sizes) map.Pages.push_back(MapPage{"", 0, 0, size, 1, true});
    const WorkBudget budget = WorkBudgetFor(map);
    EXPECT_EQ(budget.MassEraseMs, c.MassMs);
    EXPECT_EQ(budget.UnitEraseMs, c.UnitMs);
  }
  // No pages: the default, which covers the largest part.
  EXPECT_EQ(WorkBudgetFor(DeviceMap{}).MassEraseMs, WorkBudget{}.MassEraseMs);
}

}  // namespace
}  // namespace varnel::test
