// The Win32 line (Windows builds only): the COM port driver applies the time-out rule itself once
// all five COMMTIMEOUTS fields hold T, so reads and writes are single synchronous ReadFile and
// WriteFile calls, and a time-out shows as a short count.
#include <windows.h>

#include <memory>
#include <string>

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
    dcb.fDtrControl = settings.ControlLines ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = settings.ControlLines ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return SetCommState(handle_, &dcb) != 0;
  }

  bool SetTimeouts(uint32_t ms) override {
    COMMTIMEOUTS timeouts{ms, ms, ms, ms, ms};
    return SetCommTimeouts(handle_, &timeouts) != 0;
  }

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, count, &got, nullptr)) return -1;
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

 private:
  HANDLE handle_;
};

std::unique_ptr<SerialSystem> OpenWin32(const std::string& device) {
  // No sharing and synchronous I/O: one program at a time, and ReadFile returns on time-out.
  HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32Serial>(handle);
}

}  // namespace

SerialOpener SystemSerialOpener() {
  return OpenWin32;
}

}  // namespace varnel
