// The steps every exchange is made of, the port wrappers and the activation. The command
// dispatcher (command_dispatch.cpp) builds each command's exchange from these steps.
#include <algorithm>
#include <cstdio>
#include <string>

#include "link/opcode_table.h"
#include "link/protocol.h"
#include "link/protocol_steps.h"

namespace varnel {

namespace steps {

LinkResult Send(Link& link, const uint8_t* bytes, uint32_t count, const std::string& what) {
  const int32_t sent = link.SerialPort.Write(bytes, count);
  if (sent == static_cast<int32_t>(count)) return {};
  LinkCause cause;
  cause.Step = what;
  if (sent < 0) {
    cause.Kind = FailureKind::LineFailed;
    cause.Sending = true;
    cause.Reason = link.SerialPort.LineFailure();
  } else {
    cause.Kind = FailureKind::SendShort;
    cause.Got = static_cast<uint32_t>(sent);
    cause.Wanted = count;
  }
  return {ResultSendFailed, cause};
}

LinkResult Receive(Link& link, uint8_t* bytes, uint32_t count, const std::string& what) {
  const int32_t got = link.SerialPort.Read(bytes, count);
  if (got == static_cast<int32_t>(count)) return {};
  LinkCause cause;
  cause.Step = what;
  if (got < 0) {
    cause.Kind = FailureKind::LineFailed;
    cause.Reason = link.SerialPort.LineFailure();
  } else {
    cause.Kind = FailureKind::TimedOut;
    cause.Got = static_cast<uint32_t>(got);
    cause.Wanted = count;
  }
  return {ResultNoAnswer, cause};
}

LinkResult ReceiveAck(Link& link, ProtocolResult refused, const std::string& what) {
  uint8_t b = 0;
  if (LinkResult r = Receive(link, &b, 1, "the acknowledge of " + what); !r.Succeeded()) return r;
  if (b == link.AckByte) return {};
  LinkCause cause;
  cause.Kind = b == kNackByte ? FailureKind::Nack : FailureKind::UnexpectedByte;
  cause.Step = what;
  cause.Actual = b;
  cause.Expected = link.AckByte;
  return {refused, cause};
}

LinkResult ReceiveLongAck(Link& link, uint64_t workMs, const std::string& what, const char* work) {
  CRS232& port = link.SerialPort;
  const CommTimeouts saved = port.Timeouts;
  const uint64_t wait = std::min<uint64_t>(workMs + saved.ReadIntervalTimeout, 0xFFFFFFF0u);
  CommTimeouts longer;
  longer.ReadIntervalTimeout = static_cast<uint32_t>(wait);
  longer.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(wait);
  longer.ReadTotalTimeoutConstant = static_cast<uint32_t>(wait);
  longer.WriteTotalTimeoutMultiplier = static_cast<uint32_t>(wait);
  longer.WriteTotalTimeoutConstant = static_cast<uint32_t>(wait);
  port.SetCommTimeouts(longer);
  LinkResult r = ReceiveAck(link, ResultStepRefused, what);
  port.SetCommTimeouts(saved);
  if (r.Code() == ResultNoAnswer) {
    r.AddNote(" after waiting " + std::to_string(wait) + " ms for " + work);
  }
  return r;
}

uint8_t Xor(const uint8_t* bytes, uint32_t count, uint8_t start) {
  for (uint32_t i = 0; i < count; ++i) start = static_cast<uint8_t>(start ^ bytes[i]);
  return start;
}

int32_t* FlagOf(CommandSet& flags, uint8_t code) {
  const OpcodeRow* row = FindOpcode(code);
  return row != nullptr ? &(flags.*(row->Flag)) : nullptr;
}

}  // namespace steps

const OpcodeRow* FindOpcode(uint8_t code) {
  for (const OpcodeRow& row : kOpcodeTable) {
    if (CodeOf(row.Code) == code) return &row;
  }
  return nullptr;
}

std::string CommandName(uint8_t code) {
  const OpcodeRow* row = FindOpcode(code);
  char text[48];
  std::snprintf(text, sizeof text, "%s (0x%02X)", row != nullptr ? row->Name : "command", code);
  return text;
}

std::string CommandTitle(uint8_t code, uint32_t address) {
  const OpcodeRow* row = FindOpcode(code);
  if (row == nullptr || !row->NamesAddress) return CommandName(code);
  char text[24];
  std::snprintf(text, sizeof text, " at 0x%08X", address);
  return CommandName(code) + text;
}

using steps::Receive;
using steps::Send;

// ---- Port -------------------------------------------------------------------------------------

LinkResult Link::SetPortSettings(int port, int baud, int dataBits, int parity, float stopBits) {
  if (SerialPort.IsOpen) {
    return BadArgumentResult(ResultPortAlreadyOpen, "the port is already open");
  }
  if (port < 1 || port > kHighestPortNumber || baud < 1 || dataBits < 5 || dataBits > 9 ||
      parity < 0 || parity > 2 || !(stopBits >= 1.0f && stopBits <= 2.0f)) {
    return BadArgumentResult(ResultBadSettings, "the port settings are out of range");
  }
  SerialPort.PortNumber = port;
  SerialPort.BaudRate = baud;
  SerialPort.DataBits = dataBits;
  SerialPort.Parity = parity;
  SerialPort.StopBits = stopBits;
  return {};
}

LinkResult Link::OpenPort() {
  if (SerialPort.IsOpen) {
    return BadArgumentResult(ResultPortAlreadyOpen, "the port is already open");
  }
  std::string reason;
  if (SerialPort.Open(reason)) return {};
  LinkCause cause;
  cause.Kind = FailureKind::OpenFailed;
  cause.Reason = reason;
  return {ResultPortOpenFailed, cause};
}

LinkResult Link::ClosePort() {
  if (!SerialPort.IsOpen) return PortClosedResult();
  SerialPort.Close();
  return {};
}

LinkResult Link::SetTimeouts(uint32_t ms) {
  if (!SerialPort.IsOpen) return PortClosedResult();
  CommTimeouts t;
  t.ReadIntervalTimeout = ms;
  t.ReadTotalTimeoutMultiplier = ms;
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutMultiplier = ms;
  t.WriteTotalTimeoutConstant = ms;
  if (!SerialPort.SetCommTimeouts(t)) {
    return BadArgumentResult(ResultBadSettings, "the line refused the time-outs");
  }
  return {};
}

// ---- Activation -------------------------------------------------------------------------------

namespace {

constexpr const char* kActivation = "activation (0x7F)";

// The first 0x7F met silence. That may be a bootloader that is already active (left so by an
// earlier session without a reset): it took the 0x7F as a command code and waits for the
// complement. A second 0x7F completes that pair with a wrong complement, which such a bootloader
// refuses with its NACK: it is listening and in step, waiting for a command. A device that was
// still starting when the first 0x7F went out answers the second with its acknowledge instead.
// Any other outcome leaves the silence of the first byte as the result.
LinkResult ActivateAfterSilence(Link& link, const LinkResult& silence) {
  const uint8_t wake = kActivationByte;
  if (!Send(link, &wake, 1, "the second wake byte").Succeeded()) {
    return LinkResult(silence).AddNote("; a second 0x7F could not be sent");
  }
  uint8_t answer = 0;
  if (!Receive(link, &answer, 1, "the answer to the second wake byte").Succeeded()) {
    return LinkResult(silence).AddNote("; no answer to a second 0x7F either");
  }
  if (answer == kNackByte || answer == kAckVariant79) {
    link.AckVariant = kAckVariant79;
    link.AckByte = kAckVariant79;
    return {};
  }
  if (answer == kAckVariant75) {
    link.AckVariant = kAckVariant75;
    link.AckByte = kAckVariant75;
    return {};
  }
  char text[48];
  std::snprintf(text, sizeof text, "; a second 0x7F got 0x%02X, not a NACK", answer);
  return LinkResult(silence).AddNote(text);
}

}  // namespace

LinkResult Link::ActivateDevice() {
  if (!SerialPort.IsOpen) return PortClosedResult();

  // Whatever came before (a running application's output, a reset's noise) is not the answer.
  SerialPort.DiscardInput();
  // In LISTEN the write also takes back the echo of the byte.
  const uint8_t wake = kActivationByte;
  if (LinkResult r = Send(*this, &wake, 1, "the wake byte"); !r.Succeeded()) {
    return r.Within(kActivation);
  }

  uint8_t answer = 0;
  if (LinkResult r = Receive(*this, &answer, 1, "the answer to the wake byte"); !r.Succeeded()) {
    r.Within(kActivation);
    if (r.Cause().Kind != FailureKind::TimedOut) return r;
    return ActivateAfterSilence(*this, r);
  }
  // A line that settles after the reset may deliver one zero byte first.
  if (answer == 0x00) {
    if (LinkResult r = Receive(*this, &answer, 1, "the answer to the wake byte after a zero byte");
        !r.Succeeded()) {
      return r.Within(kActivation);
    }
  }

  if (answer == kAckVariant79 || answer == kAckVariant75) {
    AckVariant = answer;
    AckByte = answer;
    return {};
  }
  // An active bootloader of the 0x75 variant takes a lone code byte, so it refuses the 0x7F at
  // once with its NACK (the 0x79 variant would wait for the complement): in step, waiting for a
  // command.
  if (answer == kNackByte) {
    AckVariant = kAckVariant75;
    AckByte = kAckVariant75;
    return {};
  }
  AckVariant = 0;
  AckByte = answer;
  LinkCause cause;
  cause.Kind = FailureKind::NotBootloader;
  cause.Command = kActivation;
  cause.Actual = answer;
  return {ResultUnknownDevice, cause};
}

}  // namespace varnel
