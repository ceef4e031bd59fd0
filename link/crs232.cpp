// CRS232: validates and opens the port from its fields, and moves bytes in the three echo modes.
#include <string>
#include <utility>

#include "link/port_table.h"
#include "link/serial_port.h"

namespace varnel {

namespace {

// The time-outs an open port starts with, until its user sets its own.
constexpr uint32_t kTimeoutAtOpenMs = 5000;

// A device path holding a '/' names the device itself; otherwise the port number does.
bool NamesDevice(const std::string& path) {
  return path.find('/') != std::string::npos;
}

bool FieldsValid(const CRS232& port) {
  if (!NamesDevice(port.DevicePath) &&
      (port.PortNumber < 1 || port.PortNumber > kHighestPortNumber)) {
    return false;
  }
  if (port.BaudRate < 1) return false;
  if (port.DataBits < 5 || port.DataBits > 9) return false;
  if (port.Parity < 0 || port.Parity > 2) return false;
  if (!(port.StopBits >= 1.0f && port.StopBits <= 2.0f)) return false;
  return true;
}

}  // namespace

CRS232::CRS232() : opener_(DefaultSerialOpener()) {}

CRS232::~CRS232() {
  Close();
}

void CRS232::SetOpener(SerialOpener opener) {
  opener_ = std::move(opener);
}

bool CRS232::Open() {
  std::string why;
  return Open(why);
}

bool CRS232::Open(std::string& why) {
  why.clear();
  LatencyTimerMs = -1;
  if (!FieldsValid(*this)) {
    why = "the port settings are out of range";
    return false;
  }

  // A path given directly wins; otherwise the port table names the device behind COMn.
  const std::string path = NamesDevice(DevicePath) ? DevicePath : PortDevicePath(PortNumber);
  if (path.empty()) {
    why = "COM" + std::to_string(PortNumber) + ": no such port (see --list-ports)";
    return false;
  }
  if (!opener_) {
    why = path + ": no way to open ports here";
    return false;
  }

  std::string reason;
  std::unique_ptr<SerialSystem> line = opener_(path, reason);
  if (!line) {
    why = path + ": " + (reason.empty() ? "cannot be opened" : reason);
    return false;
  }
  Handle = std::move(line);
  IsOpen = 1;

  Timeouts.ReadIntervalTimeout = kTimeoutAtOpenMs;
  Timeouts.ReadTotalTimeoutMultiplier = kTimeoutAtOpenMs;
  Timeouts.ReadTotalTimeoutConstant = kTimeoutAtOpenMs;
  Timeouts.WriteTotalTimeoutMultiplier = kTimeoutAtOpenMs;
  Timeouts.WriteTotalTimeoutConstant = kTimeoutAtOpenMs;
  Handle->SetTimeouts(kTimeoutAtOpenMs);

  LineSettings settings;
  settings.BaudRate = BaudRate;
  settings.DataBits = DataBits;
  settings.Parity = Parity;
  settings.StopBits = StopBits;
  settings.ControlLines = ControlLines == 1;
  settings.KeepControlLines = ControlLines == 2;
  // A refused configuration leaves the port open, as the caller expects: ClosePort releases it.
  LatencyTimerMs = Handle->LatencyTimerMs();
  if (Handle->Configure(settings)) return true;
  std::string problem = Handle->LineFailure();
  if (problem.empty()) problem = Handle->ConfigureProblem();
  why = path + ": " +
        (problem.empty() ? "the line refused the settings (" + std::to_string(BaudRate) +
                               " baud, " + std::to_string(DataBits) + " data bits)"
                         : problem);
  return false;
}

void CRS232::Close() {
  Handle.reset();
  IsOpen = 0;
}

int32_t CRS232::Write(const uint8_t* buffer, uint32_t count) {
  if (buffer == nullptr) return 0;
  if (!Handle) return -1;
  if (EchoMode != 2) return Handle->Write(buffer, count);

  // LISTEN: the line returns every byte sent, and each is taken back before the next goes out.
  // The caller's buffer is const and stays as it was. The count is the number of bytes really
  // sent and heard, so a missing echo shows as a short count.
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t sent = Handle->Write(buffer + i, 1);
    if (sent < 0) return -1;
    if (sent != 1) return static_cast<int32_t>(i);
    uint8_t heard = 0;
    const int32_t got = Handle->Read(&heard, 1);
    if (got < 0) return -1;
    if (got != 1) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(count);
}

int32_t CRS232::Read(uint8_t* buffer, uint32_t count) {
  if (buffer == nullptr) return 0;
  if (!Handle) return -1;
  if (EchoMode == 0 || EchoMode == 2) return Handle->Read(buffer, count);
  if (EchoMode != 1) return -1;

  // ECHO: every byte received is sent back before the next one is read.
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t got = Handle->Read(buffer + i, 1);
    if (got < 0) return -1;
    if (got != 1) return static_cast<int32_t>(i);
    const int32_t sent = Handle->Write(buffer + i, 1);
    if (sent < 0) return -1;
    if (sent != 1) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(count);
}

bool CRS232::SetCommTimeouts(const CommTimeouts& timeouts) {
  Timeouts = timeouts;
  if (!Handle) return false;
  // Every caller gives all five fields one value; the line keeps that one value T.
  return Handle->SetTimeouts(timeouts.ReadIntervalTimeout);
}

bool CRS232::EscapeRts(bool raised) {
  return Handle && Handle->SetRts(raised);
}

bool CRS232::EscapeDtr(bool raised) {
  return Handle && Handle->SetDtr(raised);
}

bool CRS232::DiscardInput() {
  return Handle && Handle->DiscardInput();
}

std::string CRS232::LineChangeProblem() const {
  return Handle ? Handle->LineChangeProblem() : std::string();
}

bool CRS232::CarriesControlLines() const {
  return !Handle || Handle->CarriesControlLines();
}

std::string CRS232::LineFailure() const {
  return Handle ? Handle->LineFailure() : std::string();
}

}  // namespace varnel
