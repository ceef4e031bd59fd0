// The command dispatcher: the framing every command shares and the exchange each code has after
// its first acknowledge, as the opcode table describes it.
#include <cstring>
#include <string>
#include <vector>

#include "link/opcode_table.h"
#include "link/protocol.h"
#include "link/protocol_steps.h"

namespace varnel {

using steps::Xor;

namespace {

// The steps of one command exchange on the link. Each step runs only while every step before it
// succeeded; Result() is the first failure, or success.
class Exchange {
 public:
  Exchange(Link& link, const OpcodeRow* row)
      : link_(link), row_(row), full_(link.AckVariant == kAckVariant79) {}

  // In variant 0x79 complements and checksums go out.
  bool Full() const { return full_; }
  bool Ok() const { return result_.Succeeded(); }
  const LinkResult& Result() const { return result_; }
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
  // The last acknowledge, awaited as long as the row's work may take (`units` erase units; 0
  // for everything).
  Exchange& LastAck(const char* what, uint32_t units = 1) {
    if (!Ok()) return *this;
    const WorkBudget& budget = link_.Budget;
    switch (row_->Wait) {
      case LongWait::None:
        return Ack(what);
      case LongWait::Erase: {
        const uint64_t work =
            units == 0 ? budget.MassEraseMs : uint64_t{units} * budget.UnitEraseMs;
        result_ = steps::ReceiveLongAck(link_, work, what, "the erase");
        return *this;
      }
      case LongWait::EraseAll:
        result_ = steps::ReceiveLongAck(link_, budget.MassEraseMs, what, "the device's erase");
        return *this;
      case LongWait::OptionWork:
        result_ =
            steps::ReceiveLongAck(link_, budget.UnitEraseMs, what, "the device's option-byte work");
        return *this;
    }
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
  const OpcodeRow* row_;
  bool full_;
  LinkResult result_;
};

// What a record needs before anything goes out: a data pointer where data travel and counts the
// bootloader can take (a count of zero would go out as 0xFF, which means "everything").
ProtocolResult CheckRecord(const OpcodeRow& row, const CommandRecord& c) {
  switch (row.Shape) {
    case AnswerShape::ReadData:
    case AnswerShape::WriteData:
      if (c.Data == nullptr) return ResultNullArgument;
      if (c.Length < 1 || c.Length > 256) return ResultBadSettings;
      return ResultOk;
    case AnswerShape::PageList:
      if (c.Count == kGlobalEraseCount) return ResultOk;
      if (c.Data == nullptr) return ResultNullArgument;
      return c.Count == 0 ? ResultBadSettings : ResultOk;
    case AnswerShape::ExtendedList:
      if ((c.ExtendedPageCount & 0xFF00) == 0xFF00) return ResultOk;
      if (c.Data == nullptr) return ResultNullArgument;
      return c.ExtendedPageCount == 0 ? ResultBadSettings : ResultOk;
    case AnswerShape::SectorList:
      if (c.Data == nullptr) return ResultNullArgument;
      return c.Count == 0 ? ResultBadSettings : ResultOk;
    default:
      return ResultOk;
  }
}

LinkResult MalformedResult(const char* reason) {
  LinkCause cause;
  cause.Kind = FailureKind::Malformed;
  cause.Reason = reason;
  return {ResultStepRefused, cause};
}

// GET: N, version, N codes, ACK.
LinkResult ExchangeGet(Exchange& x, BootloaderInfo& answer) {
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
  return {};
}

// GET VERSION: version, option byte 1, option byte 2, ACK.
LinkResult ExchangeGetVersion(Exchange& x, BootloaderInfo& answer) {
  uint8_t body[3];
  if (!x.Receive(body, 3, "the answer").Ack("the answer").Ok()) return x.Result();
  answer.Version = body[0];
  answer.OptionByte1 = body[1];
  answer.OptionByte2 = body[2];
  return {};
}

// GET ID: N, N+1 bytes, ACK.
LinkResult ExchangeGetId(Exchange& x, BootloaderInfo& answer) {
  uint8_t n = 0;
  uint8_t body[256];
  if (!x.Receive(&n, 1, "the count").Ok()) return x.Result();
  if (!x.Receive(body, n + 1u, "the answer").Ack("the answer").Ok()) return x.Result();
  // 256 identifier bytes cannot be counted in IdLength.
  if (n == 0xFF) return MalformedResult("an identifier of 256 bytes");
  answer.IdLength = static_cast<uint8_t>(n + 1);
  answer.IdBytes.assign(body, body + n + 1);
  return {};
}

// READ MEMORY: address, ACK, count-1 (with its complement in variant 0x79, then an ACK), data.
LinkResult ExchangeRead(Exchange& x, const CommandRecord& command) {
  const uint8_t last = static_cast<uint8_t>(command.Length - 1);
  const uint8_t count[2] = {last, static_cast<uint8_t>(last ^ 0xFF)};
  x.Address(command.Address).Ack("the address").Send(count, x.Full() ? 2 : 1, "the count");
  if (x.Full()) x.Ack("the count");
  return x.Receive(command.Data, command.Length, "the data").Result();
}

// GO: the address, and its acknowledge: a NACK means the bootloader refused the address.
LinkResult ExchangeGo(Exchange& x, const CommandRecord& command) {
  return x.Address(command.Address).Ack("the address").Result();
}

// WRITE MEMORY: address, ACK, then count, data and checksum as three writes, ACK. A write to the
// option bytes is acknowledged once the device has rewritten them.
LinkResult ExchangeWrite(Exchange& x, const CommandRecord& command) {
  const uint8_t last = static_cast<uint8_t>(command.Length - 1);
  const uint8_t sum = Xor(command.Data, command.Length, last);
  x.Address(command.Address).Ack("the address").Send(&last, 1, "the count");
  x.Send(command.Data, command.Length, "the data");
  if (x.Full()) x.Send(&sum, 1, "the checksum");
  if (command.Address == x.Owner().OptionBytesAddress) return x.LastAck("the data").Result();
  return x.Ack("the data").Result();
}

// ERASE: a global erase, or count-1 and one byte per page; the checksum in variant 0x79.
LinkResult ExchangeErase(Exchange& x, const CommandRecord& command) {
  std::vector<uint8_t> out;
  const bool all = command.Count == kGlobalEraseCount;
  if (all) {
    out = {kGlobalEraseCount, 0x00};
  } else {
    out.push_back(static_cast<uint8_t>(command.Count - 1));
    out.insert(out.end(), command.Data, command.Data + command.Count);
    out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
  }
  if (!x.Full()) out.pop_back();
  return x.Send(out, "the page list").LastAck("the erase", all ? 0u : command.Count).Result();
}

// EXTENDED ERASE: a special code, or count-1 and the pages, 16 bits each.
LinkResult ExchangeExtendedErase(Exchange& x, const CommandRecord& command) {
  std::vector<uint8_t> out;
  const uint16_t special = command.ExtendedPageCount;
  const bool all = (special & 0xFF00) == 0xFF00;
  if (all) {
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
  // A special code erases everything or a whole bank: the mass erase's wait covers both.
  return x.Send(out, "the page list").LastAck("the erase", all ? 0u : special).Result();
}

// WRITE PROTECT: count-1 and the sectors; the list checksum goes out in both variants.
LinkResult ExchangeWriteProtect(Exchange& x, const CommandRecord& command) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(command.Count - 1));
  out.insert(out.end(), command.Data, command.Data + command.Count);
  out.push_back(Xor(out.data(), static_cast<uint32_t>(out.size())));
  return x.Send(out, "the sector list").LastAck("the sector list").Result();
}

LinkResult ExchangeAfterFirstAck(Exchange& x, const OpcodeRow& row, CommandRecord& command,
                                 BootloaderInfo& answer) {
  switch (row.Shape) {
    case AnswerShape::CommandList:
      return ExchangeGet(x, answer);
    case AnswerShape::VersionOptions:
      return ExchangeGetVersion(x, answer);
    case AnswerShape::Identifier:
      return ExchangeGetId(x, answer);
    case AnswerShape::ReadData:
      return ExchangeRead(x, command);
    case AnswerShape::GoAddress:
      return ExchangeGo(x, command);
    case AnswerShape::WriteData:
      return ExchangeWrite(x, command);
    case AnswerShape::PageList:
      return ExchangeErase(x, command);
    case AnswerShape::ExtendedList:
      return ExchangeExtendedErase(x, command);
    case AnswerShape::SectorList:
      return ExchangeWriteProtect(x, command);
    case AnswerShape::WorkDone:
      return x.LastAck("the finished work").Result();
  }
  return x.Result();
}

}  // namespace

LinkResult Link::SendCommand(CommandRecord& command) {
  const std::string title = CommandTitle(command.Code, command.Address);
  if (!SerialPort.IsOpen) return PortClosedResult();
  const OpcodeRow* row = FindOpcode(command.Code);
  if (row != nullptr) {
    if (const ProtocolResult r = CheckRecord(*row, command); r != ResultOk) {
      return BadArgumentResult(r, "the command record is not one the bootloader can take")
          .Within(title);
    }
  }

  BootloaderInfo scratch;
  BootloaderInfo& answer = command.Answer != nullptr ? *command.Answer : scratch;
  Exchange x(*this, row);

  // A byte left over from an earlier exchange must not be taken for this one's answer.
  SerialPort.DiscardInput();
  // The code, and its complement in variant 0x79; GET VERSION of variant 0x75 has no first ACK.
  const uint8_t frame[2] = {command.Code, static_cast<uint8_t>(command.Code ^ 0xFF)};
  x.Send(frame, x.Full() ? 2 : 1, "the command code");
  const bool firstAck =
      !(command.Code == CodeOf(Opcode::GetVersion) && AckVariant == kAckVariant75);
  if (firstAck) x.Ack("the command code", ResultCommandRefused);
  // A code the library does not know: nothing follows its first ACK.
  if (!x.Ok() || row == nullptr) return LinkResult(x.Result()).Within(title);
  return ExchangeAfterFirstAck(x, *row, command, answer).Within(title);
}

}  // namespace varnel
