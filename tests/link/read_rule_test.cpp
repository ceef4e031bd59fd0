// The one read time-out rule: how long each line may wait for a read's next byte, and the
// COMMTIMEOUTS that make the Win32 driver keep it.
#include "link/read_rule.h"

#include <gtest/gtest.h>

#include <chrono>

namespace varnel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr uint32_t kMax = 0xFFFFFFFF;

TEST(ReadRule, WaitForTheNextByte) {
  struct Case {
    uint32_t T;
    uint32_t Count;
    microseconds SinceStart;
    microseconds SinceLastByte;
    int Wait;
  };
  const Case cases[] = {
      {5000, 252, milliseconds(0), milliseconds(0), 5000},         // a silent device: T, not 253·T
      {5000, 252, milliseconds(5000), milliseconds(5000), 0},      // ... and then it is over
      {5000, 252, milliseconds(20000), milliseconds(4000), 1000},  // bytes flow: a gap of T
      {5000, 252, milliseconds(20000), milliseconds(5000), 0},
      {5000, 1, milliseconds(9000), milliseconds(100), 1000},  // never past (n + 1)·T
      {1000, 4, microseconds(500), microseconds(500), 1000},   // rounded up, never early
      {0, 4, milliseconds(100000), milliseconds(100000), -1},  // T = 0: no limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextByteWaitMs(c.T, c.Count, c.SinceStart, c.SinceLastByte), c.Wait)
        << c.T << " " << c.Count << " " << c.SinceStart.count() << " " << c.SinceLastByte.count();
  }
}

// The longest a Win32 driver waits for the first byte of an n-byte ReadFile under `c` (the
// documented COMMTIMEOUTS rules: the interval time-out starts only with the first byte).
uint64_t DriverFirstByteWaitMs(const CommTimeouts& c, uint32_t n) {
  if (c.ReadIntervalTimeout == kMax && c.ReadTotalTimeoutMultiplier == kMax &&
      c.ReadTotalTimeoutConstant > 0 && c.ReadTotalTimeoutConstant < kMax) {
    return c.ReadTotalTimeoutConstant;  // returns with the first byte, or at the constant
  }
  return uint64_t{c.ReadTotalTimeoutMultiplier} * n + c.ReadTotalTimeoutConstant;
}

// The COMMTIMEOUTS every call of a Win32 line gives its driver: the line's own between reads, and
// each ReadFile's. Whatever a read leaves behind, a write still ends at (n + 1)·T.
TEST(ReadRule, Win32SettingsOfEachCallGiveTheSameRule) {
  struct Case {
    CommTimeouts Given;
    CommTimeouts Expected;
  };
  const Case cases[] = {
      {Win32ReadCallTimeouts(5000, 5000), {kMax, kMax, 5000, 5000, 5000}},  // first byte awaited
      {Win32ReadCallTimeouts(1, 5000), {kMax, kMax, 1, 5000, 5000}},        // the gap's last ms
      {Win32ReadCallTimeouts(0, 1000), {kMax, kMax, 1, 1000, 1000}},        // what has arrived
      {Win32ReadCallTimeouts(-1, 0), {0, 0, 0, 0, 0}},  // T = 0: no limit anywhere
      {Win32LineTimeouts(5000), {kMax, kMax, 5000, 5000, 5000}},
      {Win32LineTimeouts(1000), {kMax, kMax, 1000, 1000, 1000}},
      {Win32LineTimeouts(0), {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Given.ReadIntervalTimeout, c.Expected.ReadIntervalTimeout);
    EXPECT_EQ(c.Given.ReadTotalTimeoutMultiplier, c.Expected.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(c.Given.ReadTotalTimeoutConstant, c.Expected.ReadTotalTimeoutConstant);
    EXPECT_EQ(c.Given.WriteTotalTimeoutMultiplier, c.Expected.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(c.Given.WriteTotalTimeoutConstant, c.Expected.WriteTotalTimeoutConstant);
  }
}

TEST(ReadRule, ASilentDeviceEndsA252ByteReadAfterTOnBothLines) {
  for (uint32_t t : {1000u, 5000u}) {
    // POSIX: poll() waits what the rule says.
    const int posix = NextByteWaitMs(t, 252, milliseconds(0), milliseconds(0));
    // Win32: the driver waits what the COMMTIMEOUTS of the first ReadFile allow.
    const uint64_t win32 = DriverFirstByteWaitMs(Win32ReadCallTimeouts(posix, t), 252);
    EXPECT_EQ(posix, static_cast<int>(t));
    EXPECT_EQ(win32, t);
    // All five fields at T would have waited 253·T (21 minutes at 5 s).
    const CommTimeouts allT{t, t, t, t, t};
    EXPECT_EQ(DriverFirstByteWaitMs(allT, 252), 253u * t);
  }
}

}  // namespace
}  // namespace varnel
