// The wire schedule: an 11-bit frame (start, 8 data, parity, stop) per byte in each direction.
#include "sim/pacer.h"

#include <algorithm>

namespace varnel::sim {

Pacer::Pacer(uint32_t baud, uint64_t latency_ns)
    : frame_ns_(baud ? 11ull * 1000000000ull / baud : 0), latency_ns_(latency_ns) {}

void Pacer::HostBytes(uint64_t now, size_t count) {
  in_end_ = std::max(now, in_end_) + count * frame_ns_;
  ready_ = in_end_ + latency_ns_;
}

uint64_t Pacer::DeviceByte(uint64_t work_ns) {
  const uint64_t start = std::max(out_end_, ready_) + work_ns;
  out_end_ = start + frame_ns_;
  ready_ = start;  // work attached to a later byte of the same answer starts after this one
  return out_end_;
}

}  // namespace varnel::sim
