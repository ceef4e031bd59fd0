// The device's answer bytes on their way to the host, each with the time the pacer gave it (when
// it has fully arrived at the host), grouped into bursts that go out in one write each.
//
// Bytes handed over together that leave back to back (each one frame after the one before, no
// flash work between them) form a burst of at most kBurstSpanNs of line time. A burst is written
// when its last byte is due: the last byte of every answer reaches the host exactly at its modelled
// time, so the host can answer no earlier than the model says, and no byte is later than the span.
// A USB adapter hands the host its bytes the same way, a frame of the bus at a time. The serve
// loop then wakes once a burst instead of once a byte. Pure bookkeeping on given times, so it is
// tested without a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace varnel::sim {

// A millisecond: a full-speed USB frame.
inline constexpr uint64_t kBurstSpanNs = 1000000;

class BurstQueue {
 public:
  explicit BurstQueue(uint64_t spanNs = kBurstSpanNs) : spanNs_(spanNs) {}

  // Starts a new batch: bytes added from now on never join a burst already queued.
  void Seal() { open_ = false; }
  // Queues the next byte, due at `dueNs`; `frameNs` is the frame the pacer spaced it by.
  void Add(uint8_t byte, uint64_t dueNs, uint64_t frameNs);

  bool Empty() const { return queue_.empty(); }
  size_t Size() const { return queue_.size(); }
  // When the front burst goes out: its last byte's due time (a burst longer than a write of `max`
  // bytes goes out `max` at a time). Only for a queue that is not empty.
  uint64_t WriteNs(size_t max) const;
  // Copies every burst whose time has come by `now` into `out`, at most `max` bytes; returns the
  // count (0: none due). The bytes stay queued until Drop.
  size_t Due(uint64_t now, uint8_t* out, size_t max) const;
  // Removes the first `count` bytes (those a write took).
  void Drop(size_t count);
  void Clear() {
    queue_.clear();
    open_ = false;
  }

  // The due time of the queued byte at `index` (0: the front).
  uint64_t DueNs(size_t index) const { return queue_[index].DueNs; }

 private:
  struct Entry {
    uint8_t Byte;
    uint64_t DueNs;
    bool Joins;  // goes out in one write with the byte before it
  };
  // The end (one past the last byte) of the burst that starts at `from`, within the first `max`.
  size_t BurstEnd(size_t from, size_t max) const;

  uint64_t spanNs_;
  std::deque<Entry> queue_;
  bool open_ = false;        // a byte added now may join the last burst
  uint64_t burstStart_ = 0;  // the due time of the last burst's first byte
};

}  // namespace varnel::sim
