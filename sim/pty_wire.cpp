// The pseudo-terminal of pty_wire.h. The rate the host set on the pty is read from the master with
// TCGETS2 (the slave's termios, the rate in baud, any rate the host gave with BOTHER).
#include "sim/pty_wire.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace varnel::sim {
namespace {

// The kernel's termios2 (asm/termbits.h cannot be included beside <termios.h>).
struct KernelTermios2 {
  tcflag_t Iflag;
  tcflag_t Oflag;
  tcflag_t Cflag;
  tcflag_t Lflag;
  cc_t Line;
  cc_t Cc[19];
  speed_t Ispeed;
  speed_t Ospeed;
};

// The output rate the host has set on the slave, in baud; 0 when it cannot be read.
uint32_t HostLineRate(int master) {
  KernelTermios2 t{};
  if (ioctl(master, _IOR('T', 0x2A, KernelTermios2), &t) != 0) return 0;
  return t.Ospeed;
}

}  // namespace

Pty::~Pty() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool Pty::Open(std::string& error) {
  termios raw{};
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  if (openpty(&master_, &slave_, name_, &raw, nullptr) != 0) {
    error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

ssize_t PtyWire::Read(uint8_t* buffer, size_t max) {
  const ssize_t n = read(pty_.Master(), buffer, max);
  if (n > 0) return n;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // Every slave descriptor is closed only if ours failed; wait for the host to come back.
  timespec pause{0, 5000000};
  nanosleep(&pause, nullptr);
  return 0;
}

ssize_t PtyWire::Write(const uint8_t* bytes, size_t count) {
  return write(pty_.Master(), bytes, count);
}

uint32_t PtyWire::LineRate() const {
  return HostLineRate(pty_.Master());
}

SlaveLink::~SlaveLink() {
  if (!path_.empty()) unlink(path_.c_str());
}

bool SlaveLink::Create(const std::string& path, const char* slave, std::string& error) {
  if (path.empty()) return true;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) std::filesystem::remove(path, ec);
  if (symlink(slave, path.c_str()) != 0) {
    error = "cannot link " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

}  // namespace varnel::sim
