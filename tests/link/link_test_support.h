// Test doubles for the link layer: a scripted device on the in-memory line, a line whose every
// call is recorded and whose answers are chosen, and a Link wired to either.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/device_port.h"
#include "link/protocol.h"

namespace varnel::test {

using Bytes = std::vector<uint8_t>;

// "11 EE 1F" -> {0x11, 0xEE, 0x1F}
inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline uint8_t XorOf(const Bytes& bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x = static_cast<uint8_t>(x ^ b);
  return x;
}

// One turn of a conversation: once the host has sent `host.size()` more bytes, the device answers
// with `device`. A turn with no host bytes answers at once.
struct Turn {
  Bytes Host;
  Bytes Device;
};

// A device that answers from a script and records every byte the host sends. With `listen` it
// also returns every byte it hears, as a line that hears its own transmission does.
class ScriptedDevice : public DevicePort {
 public:
  explicit ScriptedDevice(std::vector<Turn> turns, bool listen = false)
      : turns_(std::move(turns)), listen_(listen) {
    Advance();
  }

  void Receive(const uint8_t* data, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      Received.push_back(data[i]);
      if (listen_) pending_.push_back(data[i]);
      ++sinceTurn_;
      Advance();
    }
  }

  size_t Transmit(uint8_t* out, size_t max) override {
    size_t n = 0;
    while (n < max && !pending_.empty()) {
      out[n++] = pending_.front();
      pending_.pop_front();
    }
    return n;
  }

  void SetRts(bool raised) override { Lines.push_back(raised ? "RTS+" : "RTS-"); }
  void SetDtr(bool raised) override { Lines.push_back(raised ? "DTR+" : "DTR-"); }

  // What the host should have sent when the script has been played to its end.
  Bytes ExpectedHost() const {
    Bytes all;
    for (const Turn& t : turns_) all.insert(all.end(), t.Host.begin(), t.Host.end());
    return all;
  }

  Bytes Received;
  std::vector<std::string> Lines;

 private:
  void Advance() {
    while (next_ < turns_.size() && sinceTurn_ >= turns_[next_].Host.size()) {
      sinceTurn_ -= turns_[next_].Host.size();
      const Bytes& d = turns_[next_].Device;
      pending_.insert(pending_.end(), d.begin(), d.end());
      ++next_;
    }
  }

  std::vector<Turn> turns_;
  bool listen_;
  size_t next_ = 0;
  size_t sinceTurn_ = 0;
  std::deque<uint8_t> pending_;
};

inline CommandSet AllCommands() {
  return CommandSet{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
}

// A Link opened on a scripted device, in the given acknowledge variant, with the given commands.
struct ScriptedLink {
  explicit ScriptedLink(std::vector<Turn> turns, int variant = 0x79,
                        CommandSet offered = AllCommands(), bool listen = false)
      : Device(std::move(turns), listen) {
    Link.SerialPort.SetOpener(MemorySerialOpener(Device));
    Link.SerialPort.DevicePath = "/memory";
    Opened = Link.OpenPort().Code();
    Link.AckVariant = variant;
    Link.AckByte = static_cast<uint8_t>(variant);
    Link.CurrentBootloaderInfo.Flags = offered;
  }

  ScriptedDevice Device;
  varnel::Link Link;
  ProtocolResult Opened = ResultPortClosed;
};

// A line whose calls are recorded ("W3" a write of 3 bytes, "R1" a read of 1) and whose reads
// answer from `incoming`; writes and reads can be made to fail or come up short.
class RecordingLine : public SerialSystem {
 public:
  struct State {
    std::vector<std::string> Calls;
    Bytes Written;
    std::deque<uint8_t> Incoming;
    bool ConfigureOk = true;
    int32_t WriteLimit = -2;  // -2 no limit, -1 fail, else at most this many per call
    bool ReadFails = false;
    LineSettings Settings;
    std::vector<uint32_t> Timeouts;
    std::vector<std::string> Opened;
  };

  explicit RecordingLine(State& s) : s_(s) {}

  bool Configure(const LineSettings& settings) override {
    s_.Settings = settings;
    s_.Calls.push_back("C");
    return s_.ConfigureOk;
  }
  bool SetTimeouts(uint32_t ms) override {
    s_.Timeouts.push_back(ms);
    return true;
  }
  int32_t Read(uint8_t* buffer, uint32_t count) override {
    s_.Calls.push_back(Call('R', count));
    if (s_.ReadFails) return -1;
    uint32_t n = 0;
    while (n < count && !s_.Incoming.empty()) {
      buffer[n++] = s_.Incoming.front();
      s_.Incoming.pop_front();
    }
    return static_cast<int32_t>(n);
  }
  int32_t Write(const uint8_t* buffer, uint32_t count) override {
    s_.Calls.push_back(Call('W', count));
    if (s_.WriteLimit == -1) return -1;
    uint32_t n = count;
    if (s_.WriteLimit >= 0 && n > static_cast<uint32_t>(s_.WriteLimit)) {
      n = static_cast<uint32_t>(s_.WriteLimit);
    }
    s_.Written.insert(s_.Written.end(), buffer, buffer + n);
    return static_cast<int32_t>(n);
  }
  bool SetRts(bool) override { return true; }
  bool SetDtr(bool) override { return true; }
  // Recorded only: the scripted answers stand for bytes still to come, not stale ones.
  bool DiscardInput() override {
    s_.Calls.push_back("D");
    return true;
  }

 private:
  // "R3", "W1": appended rather than "R" + std::to_string(count), which GCC 12 at -O3 takes for
  // an overlapping copy (a false -Wrestrict inside std::string::insert).
  static std::string Call(char kind, uint32_t count) {
    std::string call(1, kind);
    call += std::to_string(count);
    return call;
  }

  State& s_;
};

inline SerialOpener RecordingOpener(RecordingLine::State& state) {
  return [&state](const std::string& path, std::string&) -> std::unique_ptr<SerialSystem> {
    state.Opened.push_back(path);
    return std::make_unique<RecordingLine>(state);
  };
}

}  // namespace varnel::test
