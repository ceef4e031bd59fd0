// The port wrappers, the activation and the command dispatcher: the framing every command shares
// and the exchange each code has after its first acknowledge.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/protocol_steps.h"

namespace varnel {

namespace steps {

namespace {

std::string Hex2(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict for "(" + std::to_string(...).
std::string Counted(int32_t got, uint32_t count) {
  std::string text = "(";
  text += std::to_string(got < 0 ? 0 : got);
  text += " of ";
  text += std::to_string(count);
  text += " bytes)";
  return text;
}

}  // namespace

void Cause(Link& link, const std::string& what) {
  link.LastCause = link.CauseContext.empty() ? what : link.CauseContext + ": " + what;
}

ProtocolResult Send(Link& link, const uint8_t* bytes, uint32_t count, const char* what) {
  const int32_t sent = link.SerialPort.Write(bytes, count);
  if (sent == static_cast<int32_t>(count)) return ResultOk;
  if (sent < 0) {
    Cause(link, std::string("the line failed (closed?) while sending ") + what);
  } else {
    Cause(link, std::string("the line did not take ") + what + " " + Counted(sent, count));
  }
  return ResultSendFailed;
}

ProtocolResult Receive(Link& link, uint8_t* bytes, uint32_t count, const char* what,
                       bool* timedOut) {
  const int32_t got = link.SerialPort.Read(bytes, count);
  if (timedOut != nullptr) *timedOut = got >= 0 && got != static_cast<int32_t>(count);
  if (got == static_cast<int32_t>(count)) return ResultOk;
  if (got < 0) {
    Cause(link, std::string("the line failed (closed?) while waiting for ") + what);
  } else {
    Cause(link, std::string("time-out waiting for ") + what + " " + Counted(got, count));
  }
  return ResultNoAnswer;
}

ProtocolResult ReceiveAck(Link& link, ProtocolResult refused, const char* what) {
  uint8_t b = 0;
  const std::string step = std::string("the acknowledge of ") + what;
  if (const ProtocolResult r = Receive(link, &b, 1, step.c_str()); r != ResultOk) return r;
  if (b == link.AckByte) return ResultOk;
  if (b == kNackByte) {
    Cause(link, "NACK (" + Hex2(b) + ") to " + what);
  } else {
    Cause(link, Hex2(b) + " instead of the acknowledge " + Hex2(link.AckByte) + " to " + what);
  }
  return refused;
}

uint8_t Xor(const uint8_t* bytes, uint32_t count, uint8_t start) {
  for (uint32_t i = 0; i < count; ++i) start = static_cast<uint8_t>(start ^ bytes[i]);
  return start;
}

int32_t* FlagOf(CommandSet& flags, uint8_t code) {
  switch (code) {
    case 0x00:
      return &flags.Get;
    case 0x01:
      return &flags.GetVersion;
    case 0x02:
      return &flags.GetId;
    case 0x11:
      return &flags.Read;
    case 0x21:
      return &flags.Go;
    case 0x31:
      return &flags.Write;
    case 0x43:
      return &flags.Erase;
    case 0x44:
      return &flags.ExtendedErase;
    case 0x63:
      return &flags.WriteProtect;
    case 0x71:
      return &flags.WriteUnprotect75;
    case 0x73:
      return &flags.WriteUnprotect;
    case 0x82:
      return &flags.ReadoutProtect;
    case 0x91:
      return &flags.ReadoutUnprotect91;
    case 0x92:
      return &flags.ReadoutUnprotect;
    default:
      return nullptr;
  }
}

}  // namespace steps

using steps::Receive;
using steps::Send;
using steps::Xor;

// ---- Port -------------------------------------------------------------------------------------

ProtocolResult Link::SetPortSettings(int port, int baud, int dataBits, int parity, float stopBits) {
  if (SerialPort.IsOpen) return ResultPortAlreadyOpen;
  if (port < 1 || port > kHighestPortNumber || baud < 1 || dataBits < 5 || dataBits > 9 ||
      parity < 0 || parity > 2 || !(stopBits >= 1.0f && stopBits <= 2.0f)) {
    return ResultBadSettings;
  }
  SerialPort.PortNumber = port;
  SerialPort.BaudRate = baud;
  SerialPort.DataBits = dataBits;
  SerialPort.Parity = parity;
  SerialPort.StopBits = stopBits;
  return ResultOk;
}

ProtocolResult Link::OpenPort() {
  if (SerialPort.IsOpen) return ResultPortAlreadyOpen;
  return SerialPort.Open() ? ResultOk : ResultPortOpenFailed;
}

ProtocolResult Link::ClosePort() {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  SerialPort.Close();
  return ResultOk;
}

ProtocolResult Link::SetTimeouts(uint32_t ms) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  CommTimeouts t;
  t.ReadIntervalTimeout = ms;
  t.ReadTotalTimeoutMultiplier = ms;
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutMultiplier = ms;
  t.WriteTotalTimeoutConstant = ms;
  SerialPort.SetCommTimeouts(t);
  return ResultOk;
}

// ---- Activation -------------------------------------------------------------------------------

ProtocolResult Link::ActivateDevice() {
  CauseContext = "activation (0x7F)";
  LastCause.clear();
  if (!SerialPort.IsOpen) {
    LastCause = kPortNotOpen;
    return ResultPortClosed;
  }

  // Whatever arrived before (an application's boot banner, bytes of the reset) is no answer to
  // the wake byte. A line that cannot drop its input still tries.
  SerialPort.DiscardInput();

  // In LISTEN the write also takes back the echo of the byte.
  const uint8_t wake = kActivationByte;
  if (Send(*this, &wake, 1, "the wake byte") != ResultOk) return ResultSendFailed;

  uint8_t answer = 0;
  bool timedOut = false;
  if (Receive(*this, &answer, 1, "the answer to the wake byte", &timedOut) != ResultOk) {
    if (!timedOut) return ResultNoAnswer;
    // Silence may be a bootloader that is already active (left so by an earlier session without
    // a reset): it took the 0x7F as a command code and waits for the complement. A second 0x7F
    // completes that pair with a wrong complement, which such a bootloader refuses with its NACK
    // (0x1F, the 0x79 variant's): it is listening and in step, waiting for a command. A device
    // that was still starting when the first byte went out takes the second as its wake byte
    // and answers it with its acknowledge. Any other outcome leaves the silence of the first
    // byte as the result.
    const std::string silence = LastCause;
    if (Send(*this, &wake, 1, "the second wake byte") != ResultOk) {
      LastCause = silence + "; a second 0x7F could not be sent";
      return ResultNoAnswer;
    }
    if (Receive(*this, &answer, 1, "the answer to the second wake byte") != ResultOk) {
      LastCause = silence + "; no answer to a second 0x7F either";
      return ResultNoAnswer;
    }
    if (answer == kAckVariant79 || answer == kAckVariant75) {
      AckVariant = answer;
      AckByte = answer;
      return ResultOk;
    }
    if (answer != steps::kNackByte) {
      char text[48];
      std::snprintf(text, sizeof text, "; a second 0x7F got 0x%02X, not a NACK", answer);
      LastCause = silence + text;
      return ResultNoAnswer;
    }
    AckVariant = kAckVariant79;
    AckByte = kAckVariant79;
    return ResultOk;
  }
  // A line that settles after the reset may deliver one zero byte first.
  if (answer == 0x00 &&
      Receive(*this, &answer, 1, "the answer to the wake byte after a zero byte") != ResultOk) {
    return ResultNoAnswer;
  }

  if (answer == kAckVariant79 || answer == kAckVariant75) {
    AckVariant = answer;
    AckByte = answer;
    return ResultOk;
  }
  // An active bootloader of the 0x75 variant takes a lone code byte, so it refuses the 0x7F at
  // once with its NACK (the 0x79 variant would wait for the complement): in step, waiting for a
  // command.
  if (answer == steps::kNackByte) {
    AckVariant = kAckVariant75;
    AckByte = kAckVariant75;
    return ResultOk;
  }
  AckVariant = 0;
  AckByte = answer;
  char text[80];
  std::snprintf(text, sizeof text, "activation (0x7F): 0x%02X instead of 0x79 or 0x75", answer);
  LastCause = text;
  return ResultUnknownDevice;
}

// ---- The dispatcher ---------------------------------------------------------------------------

namespace {

const char* OpcodeName(uint8_t code) {
  switch (static_cast<Opcode>(code)) {
    case Opcode::Get:
      return "GET";
    case Opcode::GetVersion:
      return "GET VERSION";
    case Opcode::GetId:
      return "GET ID";
    case Opcode::ReadMemory:
      return "READ MEMORY";
    case Opcode::Go:
      return "GO";
    case Opcode::WriteMemory:
      return "WRITE MEMORY";
    case Opcode::Erase:
      return "ERASE";
    case Opcode::ExtendedErase:
      return "EXTENDED ERASE";
    case Opcode::WriteProtect:
      return "WRITE PROTECT";
    case Opcode::WriteUnprotect75:
    case Opcode::WriteUnprotect:
      return "WRITE UNPROTECT";
    case Opcode::ReadoutProtect:
      return "READOUT PROTECT";
    case Opcode::ReadoutUnprotect91:
    case Opcode::ReadoutUnprotect:
      return "READOUT UNPROTECT";
  }
  return "command";
}

// "WRITE MEMORY (0x31) at 0x08000000", as causes name the command under way.
std::string CommandName(const CommandRecord& c) {
  const Opcode opcode = static_cast<Opcode>(c.Code);
  char text[64];
  if (opcode == Opcode::ReadMemory || opcode == Opcode::Go || opcode == Opcode::WriteMemory) {
    std::snprintf(text, sizeof text, "%s (0x%02X) at 0x%08X", OpcodeName(c.Code), c.Code,
                  c.Address);
  } else {
    std::snprintf(text, sizeof text, "%s (0x%02X)", OpcodeName(c.Code), c.Code);
  }
  return text;
}

// The steps of one command exchange on the link. Each step runs only while every step before it
// succeeded; Result() is the first failure, or ResultOk. Each step names what it moves, for the
// cause a failure leaves in the link.
class Exchange {
 public:
  explicit Exchange(Link& link) : link_(link), full_(link.AckVariant == kAckVariant79) {}

  // In variant 0x79 complements and checksums go out.
  bool Full() const { return full_; }
  bool Ok() const { return result_ == ResultOk; }
  ProtocolResult Result() const { return result_; }
  Link& Owner() { return link_; }

  Exchange& Send(const uint8_t* bytes, uint32_t count, const char* what) {
    if (Ok()) result_ = steps::Send(link_, bytes, count, what);
    return *this;
  }
  Exchange& Send(const std::vector<uint8_t>& bytes, const char* what) {
    return Send(bytes.data(), static_cast<uint32_t>(bytes.size()), what);
  }
  Exchange& Receive(uint8_t* bytes, uint32_t count, const char* what) {
    if (Ok()) result_ = steps::Receive(link_, bytes, count, what);
    return *this;
  }
  Exchange& Ack(const char* what, ProtocolResult refused = ResultStepRefused) {
    if (Ok()) result_ = steps::ReceiveAck(link_, refused, what);
    return *this;
  }
  // The address of READ, GO and WRITE, with its checksum in variant 0x79.
  Exchange& Address(uint32_t address) {
    uint8_t bytes[5] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0};
    bytes[4] = Xor(bytes, 4);
    return Send(bytes, full_ ? 5 : 4, "the address");
  }

 private:
  Link& link_;
  bool full_;
  ProtocolResult result_ = ResultOk;
};

// What a record needs before anything goes out: a data pointer where data travel and counts the
// bootloader can take (a count of zero would go out as 0xFF, which means "everything").
ProtocolResult CheckRecord(const CommandRecord& c) {
  switch (static_cast<Opcode>(c.Code)) {
    case Opcode::ReadMemory:
    case Opcode::WriteMemory:
      if (c.Data == nullptr) return ResultNullArgument;
      if (c.Length < 1 || c.Length > 256) return ResultBadSettings;
      return ResultOk;
    case Opcode::Erase:
      if (c.Count == 0xFF) return ResultOk;
      if (c.Data == nullptr) return ResultNullArgument;
      return c.Count == 0 ? ResultBadSettings : ResultOk;
    case Opcode::ExtendedErase:
      if ((c.ExtendedPageCount & 0xFF00) == 0xFF00) return ResultOk;
      if (c.Data == nullptr) return ResultNullArgument;
      return c.ExtendedPageCount == 0 ? ResultBadSettings : ResultOk;
    case Opcode::WriteProtect:
      if (c.Data == nullptr) return ResultNullArgument;
      return c.Count == 0 ? ResultBadSettings : ResultOk;
    default:
      return ResultOk;
  }
}

// The closing acknowledge of an erase comes once the flash has been erased, which takes far
// longer than any other step: up to 32 s for the mass erase of a 2 MB part (the largest the
// shipped maps describe) and up to 2 s for one 128 KB sector, the largest erase unit. It is
// awaited for that long plus the port's own time-out T, so never for less than T; the port's
// time-outs are back at T afterwards.
constexpr uint32_t kMassEraseWorkMs = 32000;
constexpr uint32_t kUnitEraseWorkMs = 2000;

ProtocolResult ReceiveEraseAck(Link& link, uint32_t units, const char* what) {
  CRS232& port = link.SerialPort;
  const CommTimeouts saved = port.Timeouts;
  const uint64_t work = units == 0 ? kMassEraseWorkMs : uint64_t{units} * kUnitEraseWorkMs;
  const uint64_t wait = std::min<uint64_t>(work + saved.ReadIntervalTimeout, 0xFFFFFFF0u);
  CommTimeouts longer;
  longer.ReadIntervalTimeout = static_cast<uint32_t>(wait);
  longer.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(wait);
  longer.ReadTotalTimeoutConstant = static_cast<uint32_t>(wait);
  longer.WriteTotalTimeoutMultiplier = static_cast<uint32_t>(wait);
  longer.WriteTotalTimeoutConstant = static_cast<uint32_t>(wait);
  port.SetCommTimeouts(longer);
  const ProtocolResult r = steps::ReceiveAck(link, ResultStepRefused, what);
  port.SetCommTimeouts(saved);
  if (r == ResultNoAnswer) {
    link.LastCause += " after waiting " + std::to_string(wait) + " ms for the erase";
  }
  return r;
}

// GET: N, version, N codes, ACK.
ProtocolResult ExchangeGet(Exchange& x, BootloaderInfo& answer) {
  uint8_t n = 0;
  uint8_t body[256];
  if (!x.Receive(&n, 1, "the count").Ok()) return x.Result();
  if (!x.Receive(body, n + 1u, "the answer").Ack("the answer").Ok()) return x.Result();
  answer = BootloaderInfo{};
  answer.CommandCount = n;
  answer.Version = body[0];
  answer.Codes.assign(body + 1, body + 1 + n);
  for (uint32_t i = 1; i <= n; ++i) {
    if (int32_t* flag = steps::FlagOf(answer.Flags, body[i])) *flag = 1;
  }
  return ResultOk;
}

// GET VERSION: version, option byte 1, option byte 2, ACK.
ProtocolResult ExchangeGetVersion(Exchange& x, BootloaderInfo& answer) {
  uint8_t body[3];
  if (!x.Receive(body, 3, "the answer").Ack("the answer").Ok()) return x.Result();
  answer.Version = body[0];
  answer.OptionByte1 = body[1];
  answer.OptionByte2 = body[2];
  return ResultOk;
}

// GET ID: N, N+1 bytes, ACK.
ProtocolResult ExchangeGetId(Exchange& x, BootloaderInfo& answer) {
  uint8_t n = 0;
  uint8_t body[256];
  if (!x.Receive(&n, 1, "the count").Ok()) return x.Result();
  if (!x.Receive(body, n + 1u, "the answer").Ack("the answer").Ok()) return x.Result();
  // 256 identifier bytes cannot be counted in IdLength: a malformed answer.
  if (n == 0xFF) return ResultStepRefused;
  answer.IdLength = static_cast<uint8_t>(n + 1);
  answer.IdBytes.assign(body, body + n + 1);
  return ResultOk;
}

// READ MEMORY: address, ACK, count-1 (with its complement in variant 0x79, then an ACK), data.
ProtocolResult ExchangeRead(Exchange& x, const CommandRecord& command) {
  const uint8_t last = static_cast<uint8_t>(command.Length - 1);
  const uint8_t count[2] = {last, static_cast<uint8_t>(last ^ 0xFF)};
  x.Address(command.Address).Ack("the address").Send(count, x.Full() ? 2 : 1, "the count");
  if (x.Full()) x.Ack("the count");
  return x.Receive(command.Data, command.Length, "the data").Result();
}

// GO: one byte follows the address, whatever it is.
ProtocolResult ExchangeGo(Exchange& x, const CommandRecord& command) {
  uint8_t any = 0;
  return x.Address(command.Address).Receive(&any, 1, "the answer to the address").Result();
}

// WRITE MEMORY: address, ACK, then count, data and checksum as three writes, ACK.
ProtocolResult ExchangeWrite(Exchange& x, const CommandRecord& command) {
  const uint8_t last = static_cast<uint8_t>(command.Length - 1);
  const uint8_t sum = Xor(command.Data, command.Length, last);
  x.Address(command.Address).Ack("the address").Send(&last, 1, "the count");
  x.Send(command.Data, command.Length, "the data");
  if (x.Full()) x.Send(&sum, 1, "the checksum");
  return x.Ack("the data").Result();
}

// ERASE: a global erase, or count-1 and one byte per page; the checksum in variant 0x79.
ProtocolResult ExchangeErase(Exchange& x, const CommandRecord& command) {
  std::vector<uint8_t> out;
  if (command.Count == 0xFF) {
    out = {0xFF, 0x00};
  } else {
    out.push_back(static_cast<uint8_t>(command.Count - 1));
    out.insert(out.end(), command.Data, command.Data + command.Count);
    out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
  }
  if (!x.Full()) out.pop_back();
  if (!x.Send(out, "the page list").Ok()) return x.Result();
  return ReceiveEraseAck(x.Owner(), command.Count == 0xFF ? 0u : command.Count, "the erase");
}

// EXTENDED ERASE: a special code, or count-1 and the pages, 16 bits each.
ProtocolResult ExchangeExtendedErase(Exchange& x, const CommandRecord& command) {
  std::vector<uint8_t> out;
  const uint16_t special = command.ExtendedPageCount;
  if ((special & 0xFF00) == 0xFF00) {
    out = {static_cast<uint8_t>(special >> 8), static_cast<uint8_t>(special)};
  } else {
    const uint16_t last = static_cast<uint16_t>(special - 1);
    out = {static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last)};
    for (uint16_t i = 0; i < special; ++i) {
      uint16_t page = 0;
      std::memcpy(&page, command.Data + size_t{2} * i, sizeof page);
      out.push_back(static_cast<uint8_t>(page >> 8));
      out.push_back(static_cast<uint8_t>(page));
    }
  }
  // Variant 0x75 never lists this command; if an earlier GET left it offered, the frame goes
  // out without its checksum, like every other checksum of that variant.
  if (x.Full()) out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
  if (!x.Send(out, "the page list").Ok()) return x.Result();
  // A special code erases everything or a whole bank: the mass erase's wait covers both.
  return ReceiveEraseAck(x.Owner(), (special & 0xFF00) == 0xFF00 ? 0u : special, "the erase");
}

// WRITE PROTECT: count-1 and the sectors; the list checksum goes out in both variants.
ProtocolResult ExchangeWriteProtect(Exchange& x, const CommandRecord& command) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(command.Count - 1));
  out.insert(out.end(), command.Data, command.Data + command.Count);
  out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
  return x.Send(out, "the sector list").Ack("the sector list").Result();
}

}  // namespace

ProtocolResult Link::SendCommand(CommandRecord& command) {
  CauseContext = CommandName(command);
  LastCause.clear();
  if (!SerialPort.IsOpen) {
    LastCause = kPortNotOpen;
    return ResultPortClosed;
  }
  if (const ProtocolResult r = CheckRecord(command); r != ResultOk) {
    steps::Cause(*this, "the command record is not one the bootloader can take");
    return r;
  }

  BootloaderInfo scratch;
  BootloaderInfo& answer = command.Answer != nullptr ? *command.Answer : scratch;
  const Opcode opcode = static_cast<Opcode>(command.Code);
  Exchange x(*this);

  // The code, and its complement in variant 0x79; GET VERSION of variant 0x75 has no first ACK.
  const uint8_t frame[2] = {command.Code, static_cast<uint8_t>(command.Code ^ 0xFF)};
  x.Send(frame, x.Full() ? 2 : 1, "the command code");
  if (!(opcode == Opcode::GetVersion && AckVariant == kAckVariant75)) {
    x.Ack("the command code", ResultCommandRefused);
  }
  if (!x.Ok()) return x.Result();

  switch (opcode) {
    case Opcode::Get:
      return ExchangeGet(x, answer);
    case Opcode::GetVersion:
      return ExchangeGetVersion(x, answer);
    case Opcode::GetId:
      return ExchangeGetId(x, answer);
    case Opcode::ReadMemory:
      return ExchangeRead(x, command);
    case Opcode::Go:
      return ExchangeGo(x, command);
    case Opcode::WriteMemory:
      return ExchangeWrite(x, command);
    case Opcode::Erase:
      return ExchangeErase(x, command);
    case Opcode::ExtendedErase:
      return ExchangeExtendedErase(x, command);
    case Opcode::WriteProtect:
      return ExchangeWriteProtect(x, command);
    case Opcode::WriteUnprotect75:
    case Opcode::WriteUnprotect:
    case Opcode::ReadoutProtect:
    case Opcode::ReadoutUnprotect91:
    case Opcode::ReadoutUnprotect:  // the protection commands: a second ACK once the work is done
      return x.Ack("the finished work").Result();
  }
  return ResultOk;  // a code the library does not know: nothing follows its first ACK
}

}  // namespace varnel
