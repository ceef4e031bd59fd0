// The answer bytes of varnel-devsim grouped into bursts: the times the pacer gives each byte are
// kept (no byte leaves before it has arrived on the modelled wire, the last byte of an answer
// leaves exactly then, none later than the span), with one write per burst. Computed on given
// times, without a clock.
#include "sim/burst_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/device.h"
#include "sim/pacer.h"

namespace varnel::sim {
namespace {

constexpr uint64_t kMs = 1000000;

struct Sent {
  uint64_t DueNs;    // the pacer's time for the byte
  uint64_t WriteNs;  // when the byte was written
  size_t Write;      // which write carried it
};

// Drains the queue as the serve loop does on an ideal clock: each write at the front burst's time,
// with every burst due by then, `max` bytes at most.
std::vector<Sent> Drain(BurstQueue& queue, size_t max = 4096) {
  std::vector<Sent> sent;
  std::vector<uint8_t> buffer(max);
  for (size_t write = 0; !queue.Empty(); ++write) {
    const uint64_t at = queue.WriteNs(max);
    EXPECT_EQ(queue.Due(at - 1, buffer.data(), max), 0u) << "write " << write << " due early";
    const size_t n = queue.Due(at, buffer.data(), max);
    if (n == 0) {
      ADD_FAILURE() << "nothing due at the front burst's time";
      break;
    }
    for (size_t i = 0; i < n; ++i) sent.push_back({queue.DueNs(i), at, write});
    queue.Drop(n);
  }
  return sent;
}

// One answer of `count` bytes after a command of `commandBytes` read at `readNs`, the first byte
// after `firstWorkNs` of flash work; returns the pacer's times, and queues the bytes.
std::vector<uint64_t> Answer(Pacer& pacer, BurstQueue& queue, uint64_t readNs, size_t commandBytes,
                             size_t count, uint64_t firstWorkNs = 0) {
  std::vector<uint64_t> due;
  pacer.HostBytes(readNs, commandBytes);
  queue.Seal();
  for (size_t i = 0; i < count; ++i) {
    due.push_back(pacer.DeviceByte(i == 0 ? firstWorkNs : 0));
    queue.Add(static_cast<uint8_t>(i), due.back(), pacer.FrameNs());
  }
  return due;
}

TEST(BurstQueue, AReadAnswerKeepsEveryBytesTimeAtEachRate) {
  // READ MEMORY of 256 bytes: the ACK and the data, 257 bytes back to back after the count.
  struct Case {
    uint32_t Baud;
    uint64_t LatencyNs;
    size_t Writes;  // a burst holds the bytes due within a millisecond of its first
  };
  const Case cases[] = {
      {115200, 0, 24},         // 95 486 ns a frame: 11 bytes a burst
      {115200, 16 * kMs, 24},  // the latency moves the answer, not its bursts
      {921600, 0, 4},          // 11 936 ns: 84 bytes a burst
      {9600, 0, 257},          // a frame is longer than the span: every byte alone
      {0, 1 * kMs, 1},         // no frame time: the whole answer at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Baud);
    Pacer pacer(c.Baud, c.LatencyNs);
    BurstQueue queue;
    const std::vector<uint64_t> due = Answer(pacer, queue, 3 * kMs, 2, 257);
    // The queue holds the pacer's own times.
    Pacer again(c.Baud, c.LatencyNs);
    again.HostBytes(3 * kMs, 2);
    for (size_t i = 0; i < due.size(); ++i) EXPECT_EQ(queue.DueNs(i), again.DeviceByte(0)) << i;

    const std::vector<Sent> sent = Drain(queue);
    ASSERT_EQ(sent.size(), 257u);
    EXPECT_EQ(sent.back().Write + 1, c.Writes);
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].DueNs, due[i]) << i;
      EXPECT_GE(sent[i].WriteNs, due[i]) << i;  // never before it has arrived
      EXPECT_LE(sent[i].WriteNs, due[i] + kBurstSpanNs) << i;
      // The last byte of each write is written exactly when it is due.
      if (i + 1 == sent.size() || sent[i + 1].Write != sent[i].Write) {
        EXPECT_EQ(sent[i].WriteNs, due[i]) << i;
      }
    }
  }
}

TEST(BurstQueue, FlashWorkAndANewAnswerStartNewBursts) {
  // WRITE MEMORY's last turn: the data's ACK after 128 half-words, then (a batch of its own) the
  // next command's ACK straight behind it on the wire.
  Pacer pacer(115200, 0);
  BurstQueue queue;
  const std::vector<uint64_t> first = Answer(pacer, queue, 0, 258, 1, 128 * kHalfWordProgramNs);
  const std::vector<uint64_t> second = Answer(pacer, queue, 0, 0, 1);
  ASSERT_EQ(second[0], first[0] + pacer.FrameNs());  // back to back, yet not one burst
  // A GO-like answer in one batch: ACK, 40 ms of erase, ACK.
  queue.Seal();
  const uint64_t a = pacer.DeviceByte(0);
  queue.Add(0x79, a, pacer.FrameNs());
  const uint64_t b = pacer.DeviceByte(kPageEraseNs);
  queue.Add(0x79, b, pacer.FrameNs());

  const std::vector<Sent> sent = Drain(queue);
  ASSERT_EQ(sent.size(), 4u);
  const uint64_t expected[] = {first[0], second[0], a, b};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].Write, i);
    EXPECT_EQ(sent[i].WriteNs, expected[i]);
  }
}

TEST(BurstQueue, ALateWakeSendsEveryDueBurstInOneWriteAndAShortWriteKeepsTheRest) {
  Pacer pacer(115200, 0);
  BurstQueue queue;
  const std::vector<uint64_t> due = Answer(pacer, queue, 0, 2, 30);  // bursts of 11, 11, 8
  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(queue.WriteNs(64), due[10]);
  EXPECT_EQ(queue.Due(due[10] - 1, buffer.data(), 64), 0u);
  // Woken after the second burst's time: both go at once, the third is not due yet.
  EXPECT_EQ(queue.Due(due[21] + 5, buffer.data(), 64), 22u);
  EXPECT_EQ(buffer[21], 21);
  // The wire took 15 of the 22: the 7 left are a burst of their own, due already.
  queue.Drop(15);
  EXPECT_EQ(queue.WriteNs(64), due[21]);
  EXPECT_EQ(queue.Due(due[21] + 5, buffer.data(), 64), 7u);
  EXPECT_EQ(buffer[0], 15);
  queue.Drop(7);
  // A write smaller than a burst: the first `max` bytes go when the last of them is due.
  EXPECT_EQ(queue.WriteNs(4), due[25]);
  EXPECT_EQ(queue.Due(due[25], buffer.data(), 4), 4u);
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace varnel::sim
