// The wire schedule: an 11-bit frame (start, 8 data, parity, stop) per byte in each direction.
#include "sim/pacer.h"

#include <algorithm>

namespace varnel::sim {

namespace {
uint64_t FrameAt(uint32_t baud) {
  // Rounded to the nearest nanosecond: at 12 Mbaud a frame is 916.7 ns.
  return baud ? (11ull * 1000000000ull + baud / 2) / baud : 0;
}
}  // namespace

Pacer::Pacer(uint32_t baud, uint64_t latencyNs) : frameNs_(FrameAt(baud)), latencyNs_(latencyNs) {}

void Pacer::SetBaud(uint32_t baud) {
  frameNs_ = FrameAt(baud);
}

void Pacer::HostBytes(uint64_t now, size_t count) {
  inEnd_ = std::max(now, inEnd_) + count * frameNs_;
  ready_ = inEnd_ + latencyNs_;
}

uint64_t Pacer::DeviceByte(uint64_t workNs) {
  const uint64_t start = std::max(outEnd_, ready_) + workNs;
  outEnd_ = start + frameNs_;
  ready_ = start;  // work attached to a later byte of the same answer starts after this one
  return outEnd_;
}

}  // namespace varnel::sim
