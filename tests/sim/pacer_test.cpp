// The wire schedule of varnel-devsim, computed on given times.
#include "sim/pacer.h"

#include <gtest/gtest.h>

#include "sim/device.h"

namespace varnel::sim {
namespace {

constexpr uint64_t kMs = 1000000;

TEST(Pacer, ElevenBitFramesBothWays) {
  Pacer p(115200, 0);
  EXPECT_EQ(p.FrameNs(), 95486u);  // 11 / 115200 s
  // The host's 2 bytes read at t = 1 ms; the 5-byte answer follows them frame by frame.
  p.HostBytes(1 * kMs, 2);
  const uint64_t inEnd = 1 * kMs + 2 * 95486;
  for (uint64_t i = 1; i <= 5; ++i) EXPECT_EQ(p.DeviceByte(0), inEnd + i * 95486) << i;
}

TEST(Pacer, HostBytesQueueBehindThoseStillArriving) {
  // 258 bytes read at once at t = 0, then one more at 1 ms: it arrives after the 258 have.
  Pacer p(115200, 0);
  p.HostBytes(0, 258);
  p.HostBytes(1 * kMs, 1);
  EXPECT_EQ(p.DeviceByte(0), 259 * 95486u + 95486u);
  // A host byte read long after the wire went quiet starts its own frame then.
  p.HostBytes(100 * kMs, 1);
  EXPECT_EQ(p.DeviceByte(0), 100 * kMs + 2 * 95486u);
}

TEST(Pacer, FlashWorkAndLatencyComeBeforeTheirByte) {
  // READOUT UNPROTECT: ACK, 40 ms of mass erase, ACK; 1 ms of adapter latency per answer.
  Pacer p(115200, 1 * kMs);
  p.HostBytes(0, 2);
  const uint64_t first = 2 * 95486 + 1 * kMs + 95486;
  EXPECT_EQ(p.DeviceByte(0), first);
  EXPECT_EQ(p.DeviceByte(kMassEraseNs), first + kMassEraseNs + 95486);
}

TEST(Pacer, WithoutBaudOnlyWorkAndLatencyCount) {
  Pacer p(0, 0);
  p.HostBytes(5 * kMs, 300);
  EXPECT_EQ(p.DeviceByte(0), 5 * kMs);
  EXPECT_EQ(p.DeviceByte(128 * kHalfWordProgramNs), 5 * kMs + 128 * kHalfWordProgramNs);
  Pacer usb(0, 2 * kMs);
  usb.HostBytes(5 * kMs, 1);
  EXPECT_EQ(usb.DeviceByte(0), 7 * kMs);
}

}  // namespace
}  // namespace varnel::sim
