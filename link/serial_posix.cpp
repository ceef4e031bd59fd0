// The termios line. Reads keep the rule of read_rule.h with poll() on one monotonic clock: a read
// of n bytes ends when n bytes came, when no first byte came within T, when no further byte came
// for T, or at (n + 1)·T in total; a write ends when every byte was taken or at (n + 1)·T.
// Interrupted calls are repeated.
//
// Pseudo-terminals are told apart from real serial devices by their driver (the Unix 98 pty slave
// majors) or by a tty that has no modem lines at all (TIOCMGET answers ENOTTY). On such a line the
// kernel drops parity and character size, refuses the modem-line calls and may report EINVAL from
// tcsetattr although it applied the rest: none of that fails the open there. On a real device
// every refused setting does.
//
// A read takes whatever the device has sent so far in one system call and keeps the bytes beyond
// the request for the next read, so an acknowledge and the data behind it cost one call.
//
// Rates: a standard termios speed goes through tcsetattr, any other through termios2
// (serial_rates_posix.h); either way the rate the driver actually set is read back and must lie
// within 3 % of the one asked. On a USB adapter the open asks for low latency; a line that does
// not take the request (a pty, most built-in UARTs) is left as it was.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/port_lock.h"
#include "link/port_table.h"
#include "link/read_rule.h"
#include "link/serial_port.h"
#include "link/serial_rates_posix.h"

namespace varnel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPtySlaveMajorFirst = 136;  // UNIX98_PTY_SLAVE_MAJOR
constexpr unsigned kPtySlaveMajorLast = 143;   // ... and the seven majors after it

int RemainingMs(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Round up, so that poll never wakes before the deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

class PosixSerial final : public SerialSystem {
 public:
  PosixSerial(int fd, bool pty, int32_t latencyMs, std::unique_ptr<PortLock> lock)
      : fd_(fd), pty_(pty), latencyMs_(latencyMs), lock_(std::move(lock)) {}

  ~PosixSerial() override {
    ioctl(fd_, TIOCNXCL);
    close(fd_);
  }

  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;

  std::string ConfigureProblem() const override { return problem_; }
  int32_t LatencyTimerMs() const override { return latencyMs_; }

  bool Configure(const LineSettings& settings) override {
    problem_.clear();
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return false;

    cfmakeraw(&tio);
    tio.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK));
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= static_cast<tcflag_t>(~CRTSCTS);

    tcflag_t size = CS8;
    switch (settings.DataBits) {
      case 5:
        size = CS5;
        break;
      case 6:
        size = CS6;
        break;
      case 7:
        size = CS7;
        break;
      case 8:
        size = CS8;
        break;
      default:
        return false;  // termios has no 9-bit character
    }
    tio.c_cflag = (tio.c_cflag & static_cast<tcflag_t>(~CSIZE)) | size;

    tio.c_cflag &= static_cast<tcflag_t>(~(PARENB | PARODD));
    if (settings.Parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (settings.Parity == 2) tio.c_cflag |= PARENB;

    // 1.5 stop bits have no termios form and go out as 2; values between the three known ones
    // leave the setting as the driver had it.
    if (settings.StopBits == 1.0f) tio.c_cflag &= static_cast<tcflag_t>(~CSTOPB);
    if (settings.StopBits == 1.5f || settings.StopBits == 2.0f) tio.c_cflag |= CSTOPB;

    // A rate without a constant is set as a number once the rest is in place.
    speed_t speed = B38400;
    const bool standard = SpeedConstant(settings.BaudRate, speed);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    if (tcsetattr(fd_, TCSANOW, &tio) != 0 && !(pty_ && errno == EINVAL)) return false;
    if (!standard && !SetOtherRate(fd_, settings.BaudRate)) {
      problem_ = "the driver refused " + std::to_string(settings.BaudRate) + " baud";
      return false;
    }
    if (!RateTaken(settings.BaudRate, standard, speed)) return false;

    if (!pty_) {
      // A driver may take tcsetattr and quietly keep some of the old settings.
      termios back{};
      if (tcgetattr(fd_, &back) != 0) return false;
      const tcflag_t kept = CSIZE | PARENB | PARODD | CSTOPB;
      if ((back.c_cflag & kept) != (tio.c_cflag & kept)) return false;
    }

    if (settings.KeepControlLines) return true;
    const bool lines = SetLines(TIOCM_RTS | TIOCM_DTR, settings.ControlLines);
    return lines || pty_;
  }

  bool SetTimeouts(uint32_t ms) override {
    timeoutMs_ = ms;
    return true;
  }

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    uint32_t got = TakeAhead(buffer, count);
    if (got == count) return static_cast<int32_t>(got);
    const auto start = Clock::now();
    auto lastByte = start;
    // An answer is hardly ever there the moment its question has gone out: then wait first.
    bool waitFirst = justWrote_;
    justWrote_ = false;
    while (got < count) {
      if (!waitFirst) {
        // Whatever has arrived is taken in one call; bytes beyond this read wait for the next.
        const ssize_t n = read(fd_, ahead_, sizeof ahead_);
        if (n > 0) {
          aheadBegin_ = 0;
          aheadEnd_ = static_cast<uint32_t>(n);
          got += TakeAhead(buffer + got, count - got);
          lastByte = Clock::now();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      }
      waitFirst = false;

      // Nothing to read now: wait for the next byte until the gap or the total ends.
      const auto now = Clock::now();
      const int waitMs = NextByteWaitMs(timeoutMs_, count, now - start, now - lastByte);
      if (waitMs == 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, waitMs);
      if (r < 0 && errno != EINTR) return -1;
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) return -1;
      if (r > 0 && (p.revents & POLLIN) == 0 && (p.revents & POLLHUP) != 0) return -1;
    }
    return static_cast<int32_t>(got);
  }

  int32_t Write(const uint8_t* buffer, uint32_t count) override {
    const auto total =
        Clock::now() + std::chrono::milliseconds(timeoutMs_) * (static_cast<int64_t>(count) + 1);
    uint32_t sent = 0;
    justWrote_ = true;
    while (sent < count) {
      const ssize_t n = write(fd_, buffer + sent, count - sent);
      if (n > 0) {
        sent += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;

      int waitMs = -1;
      if (timeoutMs_ != 0) {
        waitMs = RemainingMs(total);
        if (waitMs == 0) break;
      }
      pollfd p{fd_, POLLOUT, 0};
      const int r = poll(&p, 1, waitMs);
      if (r < 0 && errno != EINTR) return -1;
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) return -1;
    }
    return static_cast<int32_t>(sent);
  }

  bool ReadModemLines(ModemLines& lines) override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    lines.Cts = (bits & TIOCM_CTS) != 0;
    lines.Dsr = (bits & TIOCM_DSR) != 0;
    lines.Dcd = (bits & TIOCM_CD) != 0;
    lines.Ri = (bits & TIOCM_RI) != 0;
    return true;
  }

  bool SetRts(bool raised) override { return ChangeLine(TIOCM_RTS, "RTS", raised); }
  bool SetDtr(bool raised) override { return ChangeLine(TIOCM_DTR, "DTR", raised); }
  std::string LineChangeProblem() const override { return lineProblem_; }

  bool DiscardInput() override {
    aheadBegin_ = aheadEnd_ = 0;
    return tcflush(fd_, TCIFLUSH) == 0;
  }

 private:
  // The rate read back within 3 % of the one asked. Where the rate cannot be read in baud (no
  // termios2), a standard rate must still be the constant set.
  bool RateTaken(int32_t baud, bool standard, speed_t speed) {
    const int64_t actual = RateSet(fd_);
    if (actual < 0) {
      termios back{};
      if (!standard || tcgetattr(fd_, &back) != 0 || cfgetospeed(&back) != speed) {
        problem_ = "the rate set cannot be read back";
        return false;
      }
      return true;
    }
    if (RateCloseEnough(baud, actual)) return true;
    problem_ = RateProblem(baud, actual);
    return false;
  }

  uint32_t TakeAhead(uint8_t* out, uint32_t max) {
    const uint32_t n = std::min(max, aheadEnd_ - aheadBegin_);
    std::memcpy(out, ahead_ + aheadBegin_, n);
    aheadBegin_ += n;
    return n;
  }

  bool SetLines(int bits, bool raised) {
    return ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0;
  }

  // One control line. A pty, or a tty without modem lines, refuses the call (ENOTTY): nothing is
  // wired to it, so that refusal is no problem. Any other refusal on a real device is.
  bool ChangeLine(int bit, const char* name, bool raised) {
    lineProblem_.clear();
    if (SetLines(bit, raised)) return true;
    const int error = errno;
    if (!pty_ && error != ENOTTY) {
      lineProblem_ = std::string("the driver did not set ") + name + (raised ? " on" : " off") +
                     ": " + std::strerror(error);
    }
    return false;
  }

  int fd_;
  bool pty_;
  std::string lineProblem_;
  int32_t latencyMs_;
  std::unique_ptr<PortLock> lock_;  // released after the descriptor is closed
  std::string problem_;
  uint32_t timeoutMs_ = 0;
  bool justWrote_ = false;
  // Bytes read from the device but not yet asked for, in order.
  uint8_t ahead_[4096];
  uint32_t aheadBegin_ = 0;
  uint32_t aheadEnd_ = 0;
};

// True for a pseudo-terminal or any other tty without modem lines.
bool LooksLikePty(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    const unsigned m = major(st.st_rdev);
    if (m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast) return true;
  }
  int bits = 0;
  return ioctl(fd, TIOCMGET, &bits) != 0 && errno == ENOTTY && isatty(fd) == 1;
}

// The group entry of `gid`, or null; `storage` keeps the entry's texts.
struct GroupStorage {
  group Entry{};
  std::vector<char> Texts = std::vector<char>(4096);
};
const group* GroupOf(gid_t gid, GroupStorage& storage) {
  group* result = nullptr;
  if (getgrgid_r(gid, &storage.Entry, storage.Texts.data(), storage.Texts.size(), &result) != 0) {
    return nullptr;
  }
  return result;
}

// The system's reason for a failed open, and for a permission problem the usual remedy: the
// device's group (dialout on most distributions) admits its members.
}  // namespace

std::string OpenFailureReason(const std::string& path, int error) {
  std::string reason = std::strerror(error);
  if (error == EACCES || error == EPERM) {
    std::string groupName = "dialout";
    struct stat st {};
    GroupStorage storage;
    if (stat(path.c_str(), &st) == 0) {
      if (const group* entry = GroupOf(st.st_gid, storage)) groupName = entry->gr_name;
    }
    reason += "; add your user to the group " + groupName +
              " that owns the device (sudo usermod -aG " + groupName + " $USER) and log in again";
  } else if (error == EBUSY) {
    reason += " (another program has the port open)";
  }
  return reason;
}

namespace {

std::unique_ptr<SerialSystem> OpenPosix(const std::string& path, std::string& reason) {
  // The lock file first: a program that keeps to the convention (another station between two
  // boards, a terminal program) is named.
  auto lock = std::make_unique<PortLock>();
  std::string holder;
  if (!lock->Take(path, holder)) {
    reason = "in use by " + holder;
    return nullptr;
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = OpenFailureReason(path, errno);
    return nullptr;
  }

  // One process at a time: the advisory lock holds against every cooperating program, and
  // TIOCEXCL against the rest (it does not hold against a privileged opener).
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    reason = errno == EWOULDBLOCK ? "another program has the port open (it holds its lock)"
                                  : OpenFailureReason(path, errno);
    close(fd);
    return nullptr;
  }
  if (isatty(fd) != 1) {
    reason = "not a serial device (not a terminal)";
    close(fd);
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  // A fresh line, as a newly opened port is: bytes a device sent to an earlier session that
  // nobody read must not be taken for answers to this one.
  tcflush(fd, TCIOFLUSH);
  const bool pty = LooksLikePty(fd);
  int32_t latencyMs = -1;
  if (!pty) {
    RequestLowLatency(fd);
    latencyMs = AdapterLatencyTimerMs(path);
  }
  return std::make_unique<PosixSerial>(fd, pty, latencyMs, std::move(lock));
}

}  // namespace

SerialOpener SystemSerialOpener() {
  return OpenPosix;
}

}  // namespace varnel
