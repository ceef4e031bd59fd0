// The rates of a termios line. A standard termios speed goes through tcsetattr; any other rate
// through termios2 with BOTHER (Linux), which carries the rate in baud. The rate the driver
// actually set is read back through TCGETS2, which reports it in baud as the driver rounded it.
// On a USB adapter the open asks for low latency (ASYNC_LOW_LATENCY, which makes the FTDI driver
// set its latency timer to 1 ms).
#include "link/serial_rates_posix.h"

#include <sys/ioctl.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>

namespace varnel {

bool SpeedConstant(int32_t baud, speed_t& speed) {
  struct Entry {
    int32_t Baud;
    speed_t Speed;
  };
  static constexpr Entry kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Entry& e : kSpeeds) {
    if (e.Baud == baud) {
      speed = e.Speed;
      return true;
    }
  }
  return false;
}

#ifdef __linux__
namespace {

// The kernel's termios2 (asm/termbits.h cannot be included beside <termios.h>): the termios
// fields and the two rates in baud. BOTHER in the rate bits says "the rate is the number".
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
const unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
const unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kRateBits = 0010017;   // CBAUD
constexpr tcflag_t kRateOther = 0010000;  // BOTHER
constexpr unsigned kInputRateShift = 16;  // IBSHIFT: the input rate's bits

int Termios2(int fd, unsigned long request, KernelTermios2& t) {
  int r;
  do {
    r = ioctl(fd, request, &t);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

// Sets `baud` as the number itself, for both directions.
bool SetOtherRate(int fd, int32_t baud) {
  KernelTermios2 t{};
  if (Termios2(fd, kGetTermios2, t) != 0) return false;
  t.Cflag &= ~(kRateBits | (kRateBits << kInputRateShift));
  t.Cflag |= kRateOther | (kRateOther << kInputRateShift);
  t.Ispeed = static_cast<speed_t>(baud);
  t.Ospeed = static_cast<speed_t>(baud);
  return Termios2(fd, kSetTermios2, t) == 0;
}

// The output rate the driver has set, in baud; -1 when it cannot be read.
int64_t RateSet(int fd) {
  KernelTermios2 t{};
  if (Termios2(fd, kGetTermios2, t) != 0) return -1;
  return t.Ospeed;
}

// Asks the driver to hand received bytes on at once (setserial's low_latency); quietly nothing
// on a line that has no such setting.
void RequestLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &serial);
}
#else
bool SetOtherRate(int, int32_t) {
  return false;
}
int64_t RateSet(int) {
  return -1;
}
void RequestLowLatency(int) {}
#endif

}  // namespace varnel
