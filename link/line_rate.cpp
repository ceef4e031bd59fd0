// The rate check every line applies after configuring: a driver that divides its clock may set a
// rate close to the one asked; more than 3 % off and the two ends no longer agree on a frame.
#include <cstdio>
#include <string>

#include "link/serial_port.h"

namespace varnel {

bool RateCloseEnough(int64_t asked, int64_t actual) {
  if (asked <= 0 || actual <= 0) return false;
  const int64_t off = actual > asked ? actual - asked : asked - actual;
  return off * 100 <= asked * 3;
}

std::string RateProblem(int64_t asked, int64_t actual) {
  if (actual <= 0) {
    return "the driver reports no rate after " + std::to_string(asked) + " baud was asked";
  }
  const int64_t off = actual > asked ? actual - asked : asked - actual;
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f",
                static_cast<double>(off) * 100.0 / static_cast<double>(asked));
  return "the driver set " + std::to_string(actual) + " baud for " + std::to_string(asked) + " (" +
         percent + " % off; more than 3 % is refused)";
}

}  // namespace varnel
