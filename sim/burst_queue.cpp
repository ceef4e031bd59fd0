// The answer bytes grouped into bursts of back-to-back frames.
#include "sim/burst_queue.h"

namespace varnel::sim {

void BurstQueue::Add(uint8_t byte, uint64_t dueNs, uint64_t frameNs) {
  const bool joins = open_ && !queue_.empty() && dueNs == queue_.back().DueNs + frameNs &&
                     dueNs - burstStart_ <= spanNs_;
  if (!joins) burstStart_ = dueNs;
  queue_.push_back({byte, dueNs, joins});
  open_ = true;
}

size_t BurstQueue::BurstEnd(size_t from, size_t max) const {
  if (from >= queue_.size() || from >= max) return from;
  size_t end =
      from + 1;  // a burst's first byte starts it, whatever it joined before a partial write
  while (end < max && end < queue_.size() && queue_[end].Joins) ++end;
  return end;
}

uint64_t BurstQueue::WriteNs(size_t max) const {
  const size_t end = BurstEnd(0, max);
  return end == 0 ? 0 : queue_[end - 1].DueNs;
}

size_t BurstQueue::Due(uint64_t now, uint8_t* out, size_t max) const {
  size_t n = 0;
  for (;;) {
    const size_t end = BurstEnd(n, max);
    if (end == n || queue_[end - 1].DueNs > now) break;
    n = end;
  }
  for (size_t i = 0; i < n; ++i) out[i] = queue_[i].Byte;
  return n;
}

void BurstQueue::Drop(size_t count) {
  const size_t n = count < queue_.size() ? count : queue_.size();
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace varnel::sim
