// A minimal host for driving the simulated device in tests: raw bytes in, every answer byte out,
// plus the 0x79-variant commands framed by hand (independent of link/).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/device.h"

namespace varnel::sim::test {

using Bytes = std::vector<uint8_t>;

// Turns bootloader commands into byte frames, feeds them to the device and collects what it
// answers. The command helpers go step by step through Send and stop at the first answer that is
// not exactly one 0x79, so the device must already be activated and must not echo. All of it runs
// synchronously in the caller: an answer is complete once Transmit returns 0.
inline Bytes Drain(Device& d) {
  Bytes out;
  uint8_t buf[64];
  for (size_t n; (n = d.Transmit(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

inline Bytes Send(Device& d, const Bytes& bytes) {
  d.Receive(bytes.data(), bytes.size());
  return Drain(d);
}

inline Bytes Code(uint8_t c) {
  return {c, static_cast<uint8_t>(c ^ 0xFF)};
}

// Pass false for the 0x75 variant, which takes the four address bytes, high byte first, without
// their XOR.
inline Bytes Addr(uint32_t a, bool checksum = true) {
  Bytes b = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
             static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
  if (checksum) b.push_back(static_cast<uint8_t>(b[0] ^ b[1] ^ b[2] ^ b[3]));
  return b;
}

inline uint8_t Xor(const Bytes& b) {
  uint8_t x = 0;
  for (uint8_t v : b) x = static_cast<uint8_t>(x ^ v);
  return x;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// 0x79-variant operations; each returns true when every acknowledge was 0x79.
inline bool Activate(Device& d) {
  return Send(d, {0x7F}) == Bytes{0x79};
}

inline bool WriteMem(Device& d, uint32_t address, const Bytes& data) {
  if (Send(d, Code(0x31)) != Bytes{0x79}) return false;
  if (Send(d, Addr(address)) != Bytes{0x79}) return false;
  // The count goes out less one in a single byte, so data must hold 1 to 256 bytes.
  Bytes frame = {static_cast<uint8_t>(data.size() - 1)};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(Xor(frame));
  return Send(d, frame) == Bytes{0x79};
}

// The data read, or empty when the device refused.
inline Bytes ReadMem(Device& d, uint32_t address, size_t n) {
  if (Send(d, Code(0x11)) != Bytes{0x79}) return {};
  if (Send(d, Addr(address)) != Bytes{0x79}) return {};
  const uint8_t c = static_cast<uint8_t>(n - 1);
  Bytes answer = Send(d, {c, static_cast<uint8_t>(c ^ 0xFF)});
  // A good answer is one ACK and n data bytes; another length or first byte counts as a refusal.
  if (answer.size() != n + 1 || answer[0] != 0x79) return {};
  return Bytes(answer.begin() + 1, answer.end());
}

inline bool ErasePages(Device& d, const Bytes& pages) {
  if (Send(d, Code(0x43)) != Bytes{0x79}) return false;
  Bytes frame = {static_cast<uint8_t>(pages.size() - 1)};
  frame.insert(frame.end(), pages.begin(), pages.end());
  frame.push_back(Xor(frame));
  return Send(d, frame) == Bytes{0x79};
}

inline bool ExtendedErase(Device& d, const std::vector<uint16_t>& units) {
  if (Send(d, Code(0x44)) != Bytes{0x79}) return false;
  // Count and units are 16 bits wide, high byte first, and the XOR covers them all: units {0x0102,
  // 3} give 00 01 01 02 00 03, then 01.
  const uint16_t n = static_cast<uint16_t>(units.size() - 1);
  Bytes frame = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  for (uint16_t u : units) {
    frame.push_back(static_cast<uint8_t>(u >> 8));
    frame.push_back(static_cast<uint8_t>(u));
  }
  frame.push_back(Xor(frame));
  return Send(d, frame) == Bytes{0x79};
}

}  // namespace varnel::sim::test
