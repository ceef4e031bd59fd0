// varnel-devsim running the RAM flasher on its emulated core against the wall clock, over a
// pty: the host changes the line rate with termios, as a serial port's user does.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "devsim_process.h"
#include "tests/sim/flasher_host.h"

namespace varnel::sim::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Le(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) PutLe32(out, w);
  return out;
}

TEST(DevsimFlasher, LoadsRunsSwitchesRateProgramsAndLeaves) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  DevsimProcess sim({"--flash-timing", "--dump", dir / "out.bin", "--trace", dir / "trace.txt"});
  FlasherHost host(sim.Slave());
  ASSERT_TRUE(host.Ok());
  ASSERT_TRUE(LoadFlasher(host));
  EXPECT_EQ(GetLe32(host.Ask(FlasherCommand::Hello, {}).value_or(FlasherAnswer{}).Payload, 24),
            115200u);

  // The rate goes up; the host follows with termios.
  auto answer = host.Ask(FlasherCommand::SetRate, Le({921600}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, FlasherStatus::Ok);
  host.SetRate(B921600);
  answer = host.Ask(FlasherCommand::Hello, {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(GetLe32(answer->Payload, 24), 921600u);

  // A rate the host does not follow: nothing understandable until the flasher comes back.
  answer = host.Ask(FlasherCommand::SetRate, Le({2000000}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, FlasherStatus::Ok);
  EXPECT_FALSE(host.Ask(FlasherCommand::Hello, {}, 200));
  // Asked again, as a loader does, until the flasher is back at the old rate (500 ms of the
  // device's time: longer on a machine that emulates it slower than real time).
  answer.reset();
  for (int attempt = 0; attempt < 20 && !answer; ++attempt) {
    host.Receive(100000, 300);  // whatever came at the other rate
    answer = host.Ask(FlasherCommand::Hello, {}, 300);
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(GetLe32(answer->Payload, 24), 921600u);

  std::mt19937 gen(7);
  Bytes data(4 * 2048);
  for (uint8_t& b : data) b = static_cast<uint8_t>(gen());
  answer = host.Ask(FlasherCommand::Erase, Le({0, 4}));  // pages 0-3
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, FlasherStatus::Ok);
  for (uint32_t page = 0; page < 4; ++page) {
    Bytes payload = Le({0x08000000 + page * 2048});
    payload.insert(payload.end(), data.begin() + page * 2048, data.begin() + (page + 1) * 2048);
    answer = host.Ask(FlasherCommand::Write, payload);
    ASSERT_TRUE(answer) << page;
    EXPECT_EQ(answer->Status, FlasherStatus::Ok) << page;
  }
  answer = host.Ask(FlasherCommand::Checksum, Le({0x08000000, 4 * 2048}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(GetLe32(answer->Payload, 0), CrcUnit(data.data(), data.size()));
  answer = host.Ask(FlasherCommand::Leave, {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, FlasherStatus::Ok);
  // Back in the ROM bootloader, which measures the rate from 0x7F again.
  ASSERT_TRUE(host.Rom({0x7F}));
  EXPECT_EQ(sim.Stop(), 0);
  const Bytes flash = ReadAll(dir / "out.bin");
  ASSERT_GE(flash.size(), data.size());
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + static_cast<long>(data.size())), data);
}

}  // namespace
}  // namespace varnel::sim::test
