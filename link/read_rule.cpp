// The read time-out rule, in one place for both lines.
#include "link/read_rule.h"

#include <algorithm>

namespace varnel {

namespace {
constexpr uint32_t kMaxDword = 0xFFFFFFFF;
}  // namespace

int NextByteWaitMs(uint32_t t, uint32_t count, std::chrono::nanoseconds sinceStart,
                   std::chrono::nanoseconds sinceLastByte) {
  if (t == 0) return -1;
  const std::chrono::nanoseconds period = std::chrono::milliseconds(t);
  const std::chrono::nanoseconds gapLeft = period - sinceLastByte;
  const std::chrono::nanoseconds totalLeft = period * (int64_t{count} + 1) - sinceStart;
  const std::chrono::nanoseconds left = std::min(gapLeft, totalLeft);
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  // Round up, so that a wait never ends before the time-out and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

CommTimeouts Win32ReadCallTimeouts(int waitMs, uint32_t t) {
  CommTimeouts c;
  c.WriteTotalTimeoutMultiplier = t;
  c.WriteTotalTimeoutConstant = t;
  if (waitMs < 0) return c;  // reads all zero: wait until every byte asked for has come
  // MAXDWORD, MAXDWORD, constant: return at once with what has arrived; with nothing, wait up to
  // the constant for one byte and return with it.
  c.ReadIntervalTimeout = kMaxDword;
  c.ReadTotalTimeoutMultiplier = kMaxDword;
  c.ReadTotalTimeoutConstant = waitMs == 0 ? 1u : static_cast<uint32_t>(waitMs);
  return c;
}

CommTimeouts Win32LineTimeouts(uint32_t t) {
  return Win32ReadCallTimeouts(t == 0 ? -1 : static_cast<int>(std::min<uint32_t>(t, 0x7FFFFFFF)),
                               t);
}

}  // namespace varnel
