// The port wrappers, the activation and the command dispatcher: the framing every command shares
// and the exchange each code has after its first acknowledge.
#include <cstring>
#include <vector>

#include "link/protocol.h"
#include "link/protocol_steps.h"

namespace varnel {

namespace steps {

ProtocolResult Send(CRS232& port, const uint8_t* bytes, uint32_t count) {
  return port.Write(bytes, count) == static_cast<int32_t>(count) ? ResultOk : ResultSendFailed;
}

ProtocolResult Receive(CRS232& port, uint8_t* bytes, uint32_t count) {
  return port.Read(bytes, count) == static_cast<int32_t>(count) ? ResultOk : ResultNoAnswer;
}

ProtocolResult ReceiveAck(CRS232& port, uint8_t ackByte, ProtocolResult refused) {
  uint8_t b = 0;
  if (const ProtocolResult r = Receive(port, &b, 1); r != ResultOk) return r;
  return b == ackByte ? ResultOk : refused;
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
using steps::ReceiveAck;
using steps::Send;
using steps::Xor;

// ---- Port -------------------------------------------------------------------------------------

ProtocolResult Link::SetPortSettings(int port, int baud, int dataBits, int parity, float stopBits) {
  if (SerialPort.IsOpen) return ResultPortAlreadyOpen;
  if (port < 1 || port > 99 || baud < 1 || dataBits < 5 || dataBits > 9 || parity < 0 ||
      parity > 2 || !(stopBits >= 1.0f && stopBits <= 2.0f)) {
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
  if (!SerialPort.IsOpen) return ResultPortClosed;

  // In LISTEN the write also takes back the echo of the byte.
  const uint8_t wake = 0x7F;
  if (Send(SerialPort, &wake, 1) != ResultOk) return ResultSendFailed;

  uint8_t answer = 0;
  if (Receive(SerialPort, &answer, 1) != ResultOk) return ResultNoAnswer;
  // A line that settles after the reset may deliver one zero byte first.
  if (answer == 0x00 && Receive(SerialPort, &answer, 1) != ResultOk) return ResultNoAnswer;

  if (answer == 0x79 || answer == 0x75) {
    AckVariant = answer;
    AckByte = answer;
    return ResultOk;
  }
  AckVariant = 0;
  AckByte = answer;
  return ResultUnknownDevice;
}

// ---- The dispatcher ---------------------------------------------------------------------------

namespace {

void PutAddress(uint8_t* out, uint32_t address) {
  out[0] = static_cast<uint8_t>(address >> 24);
  out[1] = static_cast<uint8_t>(address >> 16);
  out[2] = static_cast<uint8_t>(address >> 8);
  out[3] = static_cast<uint8_t>(address);
}

// What a record needs before anything goes out: a data pointer where data travel and counts the
// bootloader can take (a count of zero would go out as 0xFF, which means "everything").
ProtocolResult CheckRecord(const CommandRecord& c) {
  switch (c.Code) {
    case 0x11:
    case 0x31:
      if (c.Data == nullptr) return ResultNullArgument;
      if (c.Length < 1 || c.Length > 256) return ResultBadSettings;
      return ResultOk;
    case 0x43:
      if (c.Count == 0xFF) return ResultOk;
      if (c.Data == nullptr) return ResultNullArgument;
      return c.Count == 0 ? ResultBadSettings : ResultOk;
    case 0x44:
      if ((c.ExtendedPageCount & 0xFF00) == 0xFF00) return ResultOk;
      if (c.Data == nullptr) return ResultNullArgument;
      return c.ExtendedPageCount == 0 ? ResultBadSettings : ResultOk;
    case 0x63:
      if (c.Data == nullptr) return ResultNullArgument;
      return c.Count == 0 ? ResultBadSettings : ResultOk;
    default:
      return ResultOk;
  }
}

}  // namespace

ProtocolResult Link::SendCommand(CommandRecord& command) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (const ProtocolResult r = CheckRecord(command); r != ResultOk) return r;

  BootloaderInfo scratch;
  BootloaderInfo& answer = command.Answer != nullptr ? *command.Answer : scratch;
  const bool full = AckVariant == 0x79;  // complements and checksums go out
  const uint8_t code = command.Code;

  // The code, and its complement in variant 0x79.
  const uint8_t frame[2] = {code, static_cast<uint8_t>(code ^ 0xFF)};
  if (Send(SerialPort, frame, full ? 2 : 1) != ResultOk) return ResultSendFailed;
  if (!(code == 0x01 && AckVariant == 0x75)) {
    if (const ProtocolResult r = ReceiveAck(SerialPort, AckByte, ResultCommandRefused);
        r != ResultOk) {
      return r;
    }
  }

  // The address of READ, GO and WRITE with its checksum in variant 0x79.
  uint8_t address[5];
  PutAddress(address, command.Address);
  address[4] = Xor(address, 4);

  switch (code) {
    case 0x00: {  // GET: N, version, N codes, ACK
      uint8_t n = 0;
      if (const ProtocolResult r = Receive(SerialPort, &n, 1); r != ResultOk) return r;
      uint8_t body[256];
      if (const ProtocolResult r = Receive(SerialPort, body, n + 1u); r != ResultOk) return r;
      if (const ProtocolResult r = ReceiveAck(SerialPort, AckByte, ResultStepRefused);
          r != ResultOk) {
        return r;
      }
      answer = BootloaderInfo{};
      answer.CommandCount = n;
      answer.Version = body[0];
      answer.Codes.assign(body + 1, body + 1 + n);
      for (uint32_t i = 1; i <= n; ++i) {
        if (int32_t* flag = steps::FlagOf(answer.Flags, body[i])) *flag = 1;
      }
      return ResultOk;
    }

    case 0x01: {  // GET VERSION: version, option byte 1, option byte 2, ACK
      uint8_t body[3];
      if (const ProtocolResult r = Receive(SerialPort, body, 3); r != ResultOk) return r;
      if (const ProtocolResult r = ReceiveAck(SerialPort, AckByte, ResultStepRefused);
          r != ResultOk) {
        return r;
      }
      answer.Version = body[0];
      answer.OptionByte1 = body[1];
      answer.OptionByte2 = body[2];
      return ResultOk;
    }

    case 0x02: {  // GET ID: N, N+1 bytes, ACK
      uint8_t n = 0;
      if (const ProtocolResult r = Receive(SerialPort, &n, 1); r != ResultOk) return r;
      uint8_t body[256];
      if (const ProtocolResult r = Receive(SerialPort, body, n + 1u); r != ResultOk) return r;
      if (const ProtocolResult r = ReceiveAck(SerialPort, AckByte, ResultStepRefused);
          r != ResultOk) {
        return r;
      }
      // 256 identifier bytes cannot be counted in IdLength: a malformed answer.
      if (n == 0xFF) return ResultStepRefused;
      answer.IdLength = static_cast<uint8_t>(n + 1);
      answer.IdBytes.assign(body, body + n + 1);
      return ResultOk;
    }

    case 0x11: {  // READ MEMORY
      if (const ProtocolResult r = Send(SerialPort, address, full ? 5 : 4); r != ResultOk) return r;
      if (const ProtocolResult r = ReceiveAck(SerialPort, AckByte, ResultStepRefused);
          r != ResultOk) {
        return r;
      }
      const uint8_t last = static_cast<uint8_t>(command.Length - 1);
      const uint8_t count[2] = {last, static_cast<uint8_t>(last ^ 0xFF)};
      if (const ProtocolResult r = Send(SerialPort, count, full ? 2 : 1); r != ResultOk) return r;
      if (full) {
        if (const ProtocolResult r = ReceiveAck(SerialPort, AckByte, ResultStepRefused);
            r != ResultOk) {
          return r;
        }
      }
      return Receive(SerialPort, command.Data, command.Length);
    }

    case 0x21: {  // GO: one byte follows the address, whatever it is
      if (const ProtocolResult r = Send(SerialPort, address, full ? 5 : 4); r != ResultOk) return r;
      uint8_t any = 0;
      return Receive(SerialPort, &any, 1);
    }

    case 0x31: {  // WRITE MEMORY: count, data and checksum as three writes
      if (const ProtocolResult r = Send(SerialPort, address, full ? 5 : 4); r != ResultOk) return r;
      if (const ProtocolResult r = ReceiveAck(SerialPort, AckByte, ResultStepRefused);
          r != ResultOk) {
        return r;
      }
      const uint8_t last = static_cast<uint8_t>(command.Length - 1);
      const uint8_t sum = Xor(command.Data, command.Length, last);
      if (const ProtocolResult r = Send(SerialPort, &last, 1); r != ResultOk) return r;
      if (const ProtocolResult r = Send(SerialPort, command.Data, command.Length); r != ResultOk) {
        return r;
      }
      if (full) {
        if (const ProtocolResult r = Send(SerialPort, &sum, 1); r != ResultOk) return r;
      }
      return ReceiveAck(SerialPort, AckByte, ResultStepRefused);
    }

    case 0x43: {  // ERASE: a global erase, or count-1 and one byte per page
      std::vector<uint8_t> out;
      if (command.Count == 0xFF) {
        out = {0xFF, 0x00};
      } else {
        out.push_back(static_cast<uint8_t>(command.Count - 1));
        out.insert(out.end(), command.Data, command.Data + command.Count);
        out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
      }
      if (!full) out.pop_back();
      if (const ProtocolResult r = Send(SerialPort, out.data(), static_cast<uint32_t>(out.size()));
          r != ResultOk) {
        return r;
      }
      return ReceiveAck(SerialPort, AckByte, ResultStepRefused);
    }

    case 0x44: {  // EXTENDED ERASE: a special code, or count-1 and the pages, 16 bits each
      std::vector<uint8_t> out;
      const uint16_t special = command.ExtendedPageCount;
      if ((special & 0xFF00) == 0xFF00) {
        out = {static_cast<uint8_t>(special >> 8), static_cast<uint8_t>(special)};
      } else {
        const uint16_t last = static_cast<uint16_t>(special - 1);
        out = {static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last)};
        for (uint16_t i = 0; i < special; ++i) {
          uint16_t page = 0;
          std::memcpy(&page, command.Data + 2u * i, sizeof page);
          out.push_back(static_cast<uint8_t>(page >> 8));
          out.push_back(static_cast<uint8_t>(page));
        }
      }
      // Variant 0x75 never lists this command; if an earlier GET left it offered, the frame goes
      // out without its checksum, like every other checksum of that variant.
      if (full) out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
      if (const ProtocolResult r = Send(SerialPort, out.data(), static_cast<uint32_t>(out.size()));
          r != ResultOk) {
        return r;
      }
      return ReceiveAck(SerialPort, AckByte, ResultStepRefused);
    }

    case 0x63: {  // WRITE PROTECT: the list checksum goes out in both variants
      std::vector<uint8_t> out;
      out.push_back(static_cast<uint8_t>(command.Count - 1));
      out.insert(out.end(), command.Data, command.Data + command.Count);
      out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
      if (const ProtocolResult r = Send(SerialPort, out.data(), static_cast<uint32_t>(out.size()));
          r != ResultOk) {
        return r;
      }
      return ReceiveAck(SerialPort, AckByte, ResultStepRefused);
    }

    case 0x71:
    case 0x73:
    case 0x82:
    case 0x91:
    case 0x92:  // the protection commands: a second ACK once the work is done
      return ReceiveAck(SerialPort, AckByte, ResultStepRefused);

    default:
      return ResultOk;
  }
}

}  // namespace varnel
