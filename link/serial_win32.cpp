// The Win32 line (Windows builds only). Reads keep the rule of read_rule.h: each ReadFile returns
// at once with whatever has arrived or waits for a first byte as long as the rule still allows
// (COMMTIMEOUTS of Win32ReadCallTimeouts), and the read loops until it has its bytes or the rule
// ends it. Writes are single WriteFile calls bounded by (n + 1)·T. A time-out is a short count.
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/read_rule.h"
#include "link/serial_port.h"

namespace varnel {

namespace {

constexpr DWORD kQueueSize = 2048;  // the driver's receive and send queues

class Win32Serial final : public SerialSystem {
 public:
  explicit Win32Serial(HANDLE handle) : handle_(handle) {}
  ~Win32Serial() override { CloseHandle(handle_); }
  Win32Serial(const Win32Serial&) = delete;
  Win32Serial& operator=(const Win32Serial&) = delete;

  bool Configure(const LineSettings& settings) override {
    problem_.clear();
    if (!SetupComm(handle_, kQueueSize, kQueueSize)) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(settings.BaudRate);
    dcb.ByteSize = static_cast<BYTE>(settings.DataBits);
    dcb.Parity = static_cast<BYTE>(settings.Parity);
    // Any other stop-bit value in range keeps what the driver reported.
    if (settings.StopBits == 1.0f) {
      dcb.StopBits = ONESTOPBIT;
    } else if (settings.StopBits == 1.5f) {
      dcb.StopBits = ONE5STOPBITS;
    } else if (settings.StopBits == 2.0f) {
      dcb.StopBits = TWOSTOPBITS;
    }
    if (!settings.KeepControlLines) {
      dcb.fDtrControl = settings.ControlLines ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
      dcb.fRtsControl = settings.ControlLines ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    if (!SetCommState(handle_, &dcb)) {
      problem_ = "the driver refused " + std::to_string(settings.BaudRate) + " baud or the frame";
      return false;
    }
    // Any rate goes to the driver as a number; what it kept must be within 3 % of it.
    DCB back{};
    back.DCBlength = sizeof back;
    if (!GetCommState(handle_, &back)) return false;
    if (!RateCloseEnough(settings.BaudRate, static_cast<int64_t>(back.BaudRate))) {
      problem_ = RateProblem(settings.BaudRate, static_cast<int64_t>(back.BaudRate));
      return false;
    }
    return true;
  }

  std::string ConfigureProblem() const override { return problem_; }

  bool SetTimeouts(uint32_t ms) override {
    timeoutMs_ = ms;
    return Give(Win32LineTimeouts(ms));
  }

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto lastByte = start;
    uint32_t got = 0;
    while (got < count) {
      const auto now = Clock::now();
      const int waitMs = NextByteWaitMs(timeoutMs_, count, now - start, now - lastByte);
      if (waitMs == 0) break;
      if (!Give(Win32ReadCallTimeouts(waitMs, timeoutMs_))) return -1;
      DWORD n = 0;
      if (!ReadFile(handle_, buffer + got, count - got, &n, nullptr)) return -1;
      if (n > 0) {
        got += n;
        lastByte = Clock::now();
      }
    }
    return static_cast<int32_t>(got);
  }

  int32_t Write(const uint8_t* buffer, uint32_t count) override {
    DWORD sent = 0;
    if (!WriteFile(handle_, buffer, count, &sent, nullptr)) return -1;
    return static_cast<int32_t>(sent);
  }

  bool SetRts(bool raised) override {
    return EscapeCommFunction(handle_, raised ? SETRTS : CLRRTS) != 0;
  }

  bool SetDtr(bool raised) override {
    return EscapeCommFunction(handle_, raised ? SETDTR : CLRDTR) != 0;
  }

  bool DiscardInput() override { return PurgeComm(handle_, PURGE_RXCLEAR) != 0; }

  bool ReadModemLines(ModemLines& lines) override {
    DWORD status = 0;
    if (GetCommModemStatus(handle_, &status) == 0) return false;
    lines.Cts = (status & MS_CTS_ON) != 0;
    lines.Dsr = (status & MS_DSR_ON) != 0;
    lines.Dcd = (status & MS_RLSD_ON) != 0;
    lines.Ri = (status & MS_RING_ON) != 0;
    return true;
  }

 private:
  // Gives the driver these time-outs unless it already has them.
  bool Give(const CommTimeouts& c) {
    if (given_ && c.ReadIntervalTimeout == current_.ReadIntervalTimeout &&
        c.ReadTotalTimeoutMultiplier == current_.ReadTotalTimeoutMultiplier &&
        c.ReadTotalTimeoutConstant == current_.ReadTotalTimeoutConstant &&
        c.WriteTotalTimeoutMultiplier == current_.WriteTotalTimeoutMultiplier &&
        c.WriteTotalTimeoutConstant == current_.WriteTotalTimeoutConstant) {
      return true;
    }
    COMMTIMEOUTS timeouts{c.ReadIntervalTimeout, c.ReadTotalTimeoutMultiplier,
                          c.ReadTotalTimeoutConstant, c.WriteTotalTimeoutMultiplier,
                          c.WriteTotalTimeoutConstant};
    given_ = SetCommTimeouts(handle_, &timeouts) != 0;
    current_ = c;
    return given_;
  }

  HANDLE handle_;
  std::string problem_;
  uint32_t timeoutMs_ = 0;
  CommTimeouts current_;
  bool given_ = false;
};

std::unique_ptr<SerialSystem> OpenWin32(const std::string& device, std::string& reason) {
  // No sharing and synchronous I/O: one program at a time, and ReadFile returns on time-out.
  HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    reason = std::string(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (error == ERROR_ACCESS_DENIED) reason += " (the port may be in use by another program)";
    return nullptr;
  }
  return std::make_unique<Win32Serial>(handle);
}

}  // namespace

SerialOpener SystemSerialOpener() {
  return OpenWin32;
}

}  // namespace varnel
