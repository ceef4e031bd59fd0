// When the simulated wire delivers each byte: the schedule behind varnel-devsim's --baud,
// --latency-us and --flash-timing. Pure arithmetic on nanosecond times, so it is tested without
// a clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel::sim {

class Pacer {
 public:
  // baud 0: no frame time (bytes go as soon as they are ready).
  Pacer(uint32_t baud, uint64_t latencyNs);

  uint64_t FrameNs() const { return frameNs_; }
  // From now on every byte takes a frame at `baud` (0: none); bytes already scheduled keep theirs.
  void SetBaud(uint32_t baud);

  // `count` host bytes were read at `now`. They arrive one frame each after whatever is still
  // arriving; the device's answer may start once the last has arrived and the latency passed.
  void HostBytes(uint64_t now, size_t count);

  // The next answer byte, which the device sends after `workNs` of its own work: returns the
  // time it has fully arrived at the host.
  uint64_t DeviceByte(uint64_t workNs);

 private:
  uint64_t frameNs_;
  uint64_t latencyNs_;
  uint64_t inEnd_ = 0;   // the host's last byte has fully arrived
  uint64_t ready_ = 0;   // the answer may start
  uint64_t outEnd_ = 0;  // the device's last byte has fully left
};

}  // namespace varnel::sim
