// A host that loads the RAM flasher through the ROM bootloader over a pty (or a serial port)
// and speaks its frames, with the line rate set by termios. For the pty tests and the flashing
// benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/flasher_image.h"
#include "link/flasher_frames.h"

namespace varnel::sim::test {

using Bytes = std::vector<uint8_t>;

class FlasherHost {
 public:
  explicit FlasherHost(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) SetRate(B115200);
  }
  ~FlasherHost() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  void SetRate(speed_t speed) {
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= PARENB;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }

  bool Send(const Bytes& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  Bytes Receive(size_t n, int quietMs = 3000) {
    Bytes got;
    while (got.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      uint8_t buf[256];
      const ssize_t r = read(fd_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

  bool Rom(const Bytes& bytes) { return Send(bytes) && Receive(1) == Bytes{0x79}; }
  static Bytes WithXor(Bytes b) {
    uint8_t x = b.size() == 1 ? 0xFF : 0;
    for (uint8_t v : b) x = static_cast<uint8_t>(x ^ v);
    b.push_back(x);
    return b;
  }
  bool RomWrite(uint32_t address, const Bytes& data) {
    Bytes block = {static_cast<uint8_t>(data.size() - 1)};
    block.insert(block.end(), data.begin(), data.end());
    return Rom({0x31, 0xCE}) &&
           Rom(WithXor({static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)})) &&
           Rom(WithXor(block));
  }

  std::optional<FlasherAnswer> Await(int quietMs = 3000) {
    FlasherAnswerParser parser;
    for (;;) {
      const Bytes b = Receive(1, quietMs);
      if (b.empty()) return std::nullopt;
      if (parser.Feed(b[0]) == FlasherAnswerParser::Step::Done) return parser.Answer();
    }
  }
  std::optional<FlasherAnswer> Ask(FlasherCommand command, const Bytes& payload,
                                   int quietMs = 3000) {
    if (!Send(EncodeFlasherRequest(command, ++sequence_, payload))) return std::nullopt;
    return Await(quietMs);
  }

 private:
  int fd_ = -1;
  uint8_t sequence_ = 0;
};

// Writes the flasher with WRITE MEMORY and starts it with GO; true once it has greeted.
inline bool LoadFlasher(FlasherHost& host) {
  if (!host.Rom({0x7F})) return false;
  Bytes image(flasher::kImage, flasher::kImage + flasher::kImageSize);
  while (image.size() % 4 != 0) image.push_back(0xFF);
  for (size_t off = 0; off < image.size(); off += 256) {
    const size_t n = std::min<size_t>(256, image.size() - off);
    if (!host.RomWrite(flasher::kLoadAddress + static_cast<uint32_t>(off),
                       Bytes(image.begin() + static_cast<long>(off),
                             image.begin() + static_cast<long>(off + n)))) {
      return false;
    }
  }
  if (!host.Rom({0x21, 0xDE}) || !host.Rom(FlasherHost::WithXor({0x20, 0x00, 0x02, 0x00}))) {
    return false;
  }
  const auto greeting = host.Await();
  return greeting && greeting->Command == static_cast<uint8_t>(FlasherCommand::Hello);
}

}  // namespace varnel::sim::test
