// The pseudo-terminal varnel-devsim serves: its master as the host's end of the line, and the
// --link symlink to its slave.
#pragma once

#include <cstdint>
#include <string>

#include "sim/host_wire.h"

namespace varnel::sim {

// The pseudo-terminal: the master this program serves, raw and non-blocking, and a descriptor of
// the slave kept open so that a host closing the port does not hang up the master.
class Pty {
 public:
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  bool Open(std::string& error);

  int Master() const { return master_; }
  const char* Name() const { return name_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  char name_[256] = {};
};

// The pty's master as the host's end of the line.
class PtyWire final : public HostWire {
 public:
  explicit PtyWire(const Pty& pty) : pty_(pty) {}
  int Fd() const override { return pty_.Master(); }
  ssize_t Read(uint8_t* buffer, size_t max) override;
  ssize_t Write(const uint8_t* bytes, size_t count) override;
  std::string Name() const override { return pty_.Name(); }
  uint32_t LineRate() const override;

 private:
  const Pty& pty_;
};

// The --link symlink to the slave, removed again when the program ends.
class SlaveLink {
 public:
  SlaveLink() = default;
  SlaveLink(const SlaveLink&) = delete;
  SlaveLink& operator=(const SlaveLink&) = delete;
  ~SlaveLink();

  // Replaces an old symlink at `path`; an empty path makes no link.
  bool Create(const std::string& path, const char* slave, std::string& error);

 private:
  std::string path_;
};

}  // namespace varnel::sim
