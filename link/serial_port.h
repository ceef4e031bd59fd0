// The serial port: CRS232 holds the port's settings, the open handle and the echo mode, and sends
// and receives bytes with one time-out rule on every line (all time-outs one value T: a read of n
// bytes ends when n bytes came, when a silent device sent no first byte within T, when no further
// byte came for T, or at (n + 1)·T; a short count is a time-out). read_rule.h holds the rule and
// the COMMTIMEOUTS that give it to the Win32 driver; the five fields all set to T would let the
// driver wait (n + 1)·T for a first byte.
//
// Every system call goes through SerialSystem, so the same class runs on termios
// (serial_posix.cpp), on Win32 (serial_win32.cpp, Windows builds only) and in memory against a
// simulated device (serial_memory.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace varnel {

class DevicePort;

// The line settings the port is configured with.
struct LineSettings {
  int32_t BaudRate = 115200;
  int32_t DataBits = 8;
  int32_t Parity = 2;  // 0 none, 1 odd, 2 even
  float StopBits = 1.0f;
  bool ControlLines = false;  // RTS and DTR raised when configured
  // RTS and DTR left as they are (ControlLines not applied): a look at a board whose lines must
  // not move.
  bool KeepControlLines = false;
};

// The modem status lines the device's end drives.
struct ModemLines {
  bool Cts = false;
  bool Dsr = false;
  bool Dcd = false;
  bool Ri = false;
};

// One open serial line at the system level.
class SerialSystem {
 public:
  virtual ~SerialSystem() = default;
  virtual bool Configure(const LineSettings& settings) = 0;
  virtual bool SetTimeouts(uint32_t ms) = 0;
  virtual int32_t Read(uint8_t* buffer, uint32_t count) = 0;  // -1 on failure, short on time-out
  virtual int32_t Write(const uint8_t* buffer, uint32_t count) = 0;
  // Sets a control line; false when the line did not take the change. Whether that matters
  // LineChangeProblem tells.
  virtual bool SetRts(bool raised) = 0;
  virtual bool SetDtr(bool raised) = 0;
  // Why the last SetRts or SetDtr failed when the failure means the line is not in the state
  // asked ("the server set RTS on where off was asked", "the server did not answer the request
  // for DTR within 5000 ms"); "" after a change that was taken, and where a refusal is harmless
  // because the line has no such wires to drive (a pty refuses the modem-line calls).
  virtual std::string LineChangeProblem() const { return {}; }
  // False for a line that cannot carry RTS and DTR at all (a raw TCP socket): its SetRts and
  // SetDtr do nothing and return false.
  virtual bool CarriesControlLines() const { return true; }
  // Drops whatever has arrived and not been read (stray bytes of a running application, a stale
  // answer of an earlier exchange); false when the line refused.
  virtual bool DiscardInput() = 0;
  // Why the line failed when it has a reason of its own beyond the failed call ("connection
  // closed by HOST:PORT", a setting the server refused); "" otherwise.
  virtual std::string LineFailure() const { return {}; }
  // Why the last Configure failed beyond "refused" (a rate the driver rounded too far), for a
  // person to read; empty when there is nothing more to say.
  virtual std::string ConfigureProblem() const { return {}; }
  // The receive latency timer of a USB adapter in milliseconds as the driver reports it after
  // the open (low latency requested), -1 when the line has none or it is unknown.
  virtual int32_t LatencyTimerMs() const { return -1; }
  // Reads the modem status lines without changing any line; false when the line cannot tell (a
  // pty, a raw TCP socket, a server that does not report them).
  virtual bool ReadModemLines(ModemLines& lines) {
    (void)lines;
    return false;
  }
};

// The highest port number (COM255, Windows' own limit).
constexpr int32_t kHighestPortNumber = 255;
// The lowest and highest rate a port is configured with.
constexpr int32_t kLowestBaudRate = 1200;
constexpr int32_t kHighestBaudRate = 12000000;
// A driver may round a rate it cannot divide exactly: more than 3 % off fails the configuration.
// True when `actual` is within that of `asked`.
bool RateCloseEnough(int64_t asked, int64_t actual);
// "the driver set 250000 baud for 256000 (2.3 % off, more than 3 % is refused)"
std::string RateProblem(int64_t asked, int64_t actual);

// Opens the device named by `device` (a path on POSIX, a network port name as network_port.h
// describes them); null when it cannot be opened, with the
// system's reason in `reason` (a line of text for a person).
using SerialOpener =
    std::function<std::unique_ptr<SerialSystem>(const std::string& device, std::string& reason)>;

// The system's own opener (termios on POSIX).
SerialOpener SystemSerialOpener();
// The opener a CRS232 starts with: network port names over TCP, everything else the system's.
SerialOpener DefaultSerialOpener();
// POSIX builds: the reason an open of `path` failed with `error` (an errno value), and for a
// permission problem the usual remedy, membership of the group that owns the device.
std::string OpenFailureReason(const std::string& path, int error);
// An opener whose every port is a line to `device`, handled in-process.
SerialOpener MemorySerialOpener(DevicePort& device);

struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

class CRS232 {
 public:
  CRS232();
  virtual ~CRS232();
  CRS232(const CRS232&) = delete;
  CRS232& operator=(const CRS232&) = delete;

  // From the fields; leaves IsOpen 1 when it fails after the device was opened. `why` gets the
  // reason a failure has, for a person to read.
  bool Open(std::string& why);
  bool Open();
  void Close();  // releases Handle; IsOpen 0
  int32_t Write(const uint8_t* buffer, uint32_t count);
  int32_t Read(uint8_t* buffer, uint32_t count);
  bool SetCommTimeouts(const CommTimeouts& timeouts);  // gives Timeouts to the open line
  bool EscapeRts(bool raised);  // SETRTS / CLRRTS; false when closed or refused
  bool EscapeDtr(bool raised);  // SETDTR / CLRDTR
  // After EscapeRts/EscapeDtr returned false: why the line is not in the state asked, or "" when
  // the refusal is harmless (a pty, a closed port, a line that carries no control lines).
  std::string LineChangeProblem() const;
  // False when the open line cannot carry RTS and DTR (socket://); true when closed.
  bool CarriesControlLines() const;
  bool DiscardInput();              // drops unread input; false when closed or refused
  std::string LineFailure() const;  // the line's own reason for its last failure, or ""

  // The port table decides which device a PortNumber names; tests and the simulator replace it.
  void SetOpener(SerialOpener opener);

  int32_t IsOpen = 0;
  int32_t PortNumber = 1;
  int32_t BaudRate = 115200;
  int32_t DataBits = 8;
  int32_t Parity = 2;
  float StopBits = 1.0f;
  int32_t EchoMode = 0;      // 0 OFF, 1 ECHO, 2 LISTEN
  uint8_t ControlLines = 0;  // 1: RTS and DTR raised; 2: left as they are
  std::unique_ptr<SerialSystem> Handle;
  CommTimeouts Timeouts;
  int32_t QueueSize = 2048;
  // A device path given directly (a --pn value holding '/'); when set it wins over PortNumber.
  std::string DevicePath;
  // The adapter's latency timer after the open (LatencyTimerMs of the line), -1 when unknown.
  int32_t LatencyTimerMs = -1;

 private:
  SerialOpener opener_;
};

}  // namespace varnel
