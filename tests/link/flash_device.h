// A small variant-0x79 bootloader for block-transfer tests: it understands READ MEMORY and WRITE
// MEMORY over a flat memory, logs every command ('R' or 'W', address, byte count) and can NACK the
// k-th command's data step.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "common/device_port.h"

namespace varnel::test {

class FlashDevice : public DevicePort {
 public:
  struct Op {
    char Kind;
    uint32_t Address;
    uint32_t Count;
    bool operator==(const Op&) const = default;
  };

  FlashDevice(uint32_t base, uint32_t size) : Base(base), Memory(size, 0xFF) {}

  void Receive(const uint8_t* data, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      in_.push_back(data[i]);
      Step();
    }
  }

  size_t Transmit(uint8_t* out, size_t max) override {
    size_t n = 0;
    while (n < max && !out_.empty()) {
      out[n++] = out_.front();
      out_.pop_front();
    }
    return n;
  }

  void SetRts(bool) override {}
  void SetDtr(bool) override {}

  uint32_t Base;
  std::vector<uint8_t> Memory;
  std::vector<Op> Ops;
  int NackOp = -1;  // index into ops whose last step is refused

 private:
  void Ack(bool ok = true) { out_.push_back(ok ? 0x79 : 0x1F); }

  void Step() {
    switch (state_) {
      case 0:  // code and complement
        if (in_.size() < 2) return;
        code_ = in_[0];
        in_.clear();
        Ack();
        state_ = 1;
        return;
      case 1:  // address and checksum
        if (in_.size() < 5) return;
        address_ = static_cast<uint32_t>(in_[0]) << 24 | static_cast<uint32_t>(in_[1]) << 16 |
                   static_cast<uint32_t>(in_[2]) << 8 | in_[3];
        in_.clear();
        Ack();
        state_ = 2;
        return;
      case 2:
        if (code_ == 0x11) {  // count and complement, ACK, data
          if (in_.size() < 2) return;
          const uint32_t n = in_[0] + 1u;
          in_.clear();
          Ops.push_back({'R', address_, n});
          state_ = 0;
          if (static_cast<int>(Ops.size()) - 1 == NackOp) return Ack(false);
          if (address_ - Base + n > Memory.size()) return Ack(false);
          Ack();
          for (uint32_t i = 0; i < n; ++i) out_.push_back(Memory[address_ - Base + i]);
          return;
        }
        // WRITE: count, data, checksum
        if (in_.empty() || in_.size() < in_[0] + 3u) return;
        {
          const uint32_t n = in_[0] + 1u;
          Ops.push_back({'W', address_, n});
          const bool refuse =
              static_cast<int>(Ops.size()) - 1 == NackOp || address_ - Base + n > Memory.size();
          if (!refuse) {
            for (uint32_t i = 0; i < n; ++i) Memory[address_ - Base + i] = in_[1 + i];
          }
          in_.clear();
          state_ = 0;
          Ack(!refuse);
        }
        return;
    }
  }

  std::vector<uint8_t> in_;
  std::deque<uint8_t> out_;
  int state_ = 0;
  uint8_t code_ = 0;
  uint32_t address_ = 0;
};

}  // namespace varnel::test
