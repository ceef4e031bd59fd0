// One operation per bootloader command: the port, the command's flag and the pointers are checked
// in that order, then one CommandRecord goes through the dispatcher.
#include <algorithm>
#include <cstring>

#include "link/protocol.h"
#include "link/protocol_steps.h"

namespace varnel {

namespace {

// READ MEMORY and WRITE MEMORY move an even number of bytes, at most 254 of the caller's.
constexpr uint8_t kMaxTransfer = 254;

uint16_t EvenLength(uint8_t length) {
  return static_cast<uint16_t>(length + (length & 1u));
}

}  // namespace

ProtocolResult Link::GetCommands(CommandSet* set, uint8_t* version) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (set == nullptr || version == nullptr) return ResultNullArgument;

  if (AckVariant == kAckVariant75) {
    // This variant has no GET: every command but EXTENDED ERASE is taken as offered.
    for (CommandSet* flags : {&CurrentBootloaderInfo.Flags, set}) {
      const int32_t extended = flags->ExtendedErase;
      *flags = CommandSet{1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1};
      flags->ExtendedErase = extended;
    }
    uint8_t option1 = 0, option2 = 0;
    return GetVersion(version, &option1, &option2);
  }

  AckVariant = kAckVariant79;
  BootloaderInfo answer;
  CommandRecord command;
  command.Code = CodeOf(Opcode::Get);
  command.Answer = &answer;
  if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
  CurrentBootloaderInfo = answer;
  *version = answer.Version;
  *set = answer.Flags;
  return ResultOk;
}

ProtocolResult Link::GetVersion(uint8_t* version, uint8_t* optionByte1, uint8_t* optionByte2) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.GetVersion) return ResultCommandRefused;
  if (version == nullptr || optionByte1 == nullptr || optionByte2 == nullptr) {
    return ResultNullArgument;
  }
  BootloaderInfo answer;
  CommandRecord command;
  command.Code = CodeOf(Opcode::GetVersion);
  command.Answer = &answer;
  if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
  CurrentBootloaderInfo.Version = answer.Version;
  CurrentBootloaderInfo.OptionByte1 = answer.OptionByte1;
  CurrentBootloaderInfo.OptionByte2 = answer.OptionByte2;
  *version = answer.Version;
  *optionByte1 = answer.OptionByte1;
  *optionByte2 = answer.OptionByte2;
  return ResultOk;
}

ProtocolResult Link::GetDeviceId(uint8_t* count, uint8_t* idBytes) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.GetId) return ResultCommandRefused;
  if (count == nullptr) return ResultNullArgument;
  BootloaderInfo answer;
  CommandRecord command;
  command.Code = CodeOf(Opcode::GetId);
  command.Answer = &answer;
  if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
  CurrentBootloaderInfo.IdLength = answer.IdLength;
  CurrentBootloaderInfo.IdBytes = answer.IdBytes;
  *count = answer.IdLength;
  if (idBytes != nullptr) std::copy(answer.IdBytes.begin(), answer.IdBytes.end(), idBytes);
  return ResultOk;
}

ProtocolResult Link::ReadMemory(uint32_t address, uint8_t length, uint8_t* destination) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.Read) return ResultCommandRefused;
  if (destination == nullptr) return ResultNullArgument;
  if (length == 0 || length > kMaxTransfer) return ResultBadSettings;

  // The answer lands in a working buffer first, so a failed read leaves the destination alone.
  uint8_t buffer[256];
  std::memset(buffer, 0xFF, sizeof buffer);
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::ReadMemory);
  command.Address = address;
  command.Length = EvenLength(length);
  command.Data = buffer;
  command.Answer = &answer;
  if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
  std::memcpy(destination, buffer, command.Length);
  return ResultOk;
}

ProtocolResult Link::Go(uint32_t address) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.Go) return ResultCommandRefused;
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::Go);
  command.Address = address;
  command.Answer = &answer;
  return SendCommand(command);
}

ProtocolResult Link::WriteMemory(uint32_t address, uint8_t length, const uint8_t* source) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.Write) return ResultCommandRefused;
  if (source == nullptr) return ResultNullArgument;
  if (length == 0 || length > kMaxTransfer) return ResultBadSettings;

  // An odd length goes out with one byte more: the byte that follows in the caller's buffer.
  uint8_t buffer[256];
  std::memset(buffer, 0xFF, sizeof buffer);
  const uint16_t n = EvenLength(length);
  std::memcpy(buffer, source, n);
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::WriteMemory);
  command.Address = address;
  command.Length = n;
  command.Data = buffer;
  command.Answer = &answer;
  return SendCommand(command);
}

ProtocolResult Link::ErasePages(uint16_t count, const uint16_t* pages) {
  CauseContext.clear();
  LastCause = kPortNotOpen;
  if (!SerialPort.IsOpen) return ResultPortClosed;
  const bool erase = CurrentBootloaderInfo.Flags.Erase != 0;
  const bool extended = CurrentBootloaderInfo.Flags.ExtendedErase != 0;
  LastCause = "the bootloader offers neither ERASE (0x43) nor EXTENDED ERASE (0x44)";
  if (!erase && !extended) return ResultCommandRefused;
  LastCause.clear();
  if (pages == nullptr && count != 0xFFFF) return ResultNullArgument;

  constexpr uint16_t kGroup = 10;
  if (erase) {
    CommandRecord command;
    BootloaderInfo answer;
    command.Code = CodeOf(Opcode::Erase);
    command.Answer = &answer;
    if (count == 0xFFFF) {
      command.Count = 0xFF;
      if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
    } else {
      for (uint32_t first = 0; first < count; first += kGroup) {
        const uint16_t g = static_cast<uint16_t>(std::min<uint32_t>(kGroup, count - first));
        uint8_t list[kGroup];
        for (uint16_t i = 0; i < g; ++i) list[i] = static_cast<uint8_t>(pages[first + i]);
        command.Count = static_cast<uint8_t>(g);
        command.Length = g;
        command.Data = list;
        if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
      }
    }
  }

  // A bootloader that lists both codes gets both.
  if (extended) {
    CommandRecord command;
    BootloaderInfo answer;
    command.Code = CodeOf(Opcode::ExtendedErase);
    command.Answer = &answer;
    if (count == 0xFFFF) {
      command.ExtendedPageCount = 0xFFFF;
      if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
    } else {
      for (uint32_t first = 0; first < count; first += kGroup) {
        const uint16_t g = static_cast<uint16_t>(std::min<uint32_t>(kGroup, count - first));
        uint16_t list[kGroup];
        std::memcpy(list, pages + first, g * sizeof(uint16_t));
        command.ExtendedPageCount = g;
        command.Length = g;
        command.Data = reinterpret_cast<uint8_t*>(list);
        if (const ProtocolResult r = SendCommand(command); r != ResultOk) return r;
      }
    }
  }
  return ResultOk;
}

ProtocolResult Link::WriteProtect(uint8_t count, const uint8_t* sectors) {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.WriteProtect) return ResultCommandRefused;
  if (sectors == nullptr) return ResultNullArgument;
  uint8_t list[256];
  std::memcpy(list, sectors, count);
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::WriteProtect);
  command.Count = count;
  command.Length = count;
  command.Data = list;
  command.Answer = &answer;
  return SendCommand(command);
}

ProtocolResult Link::WriteUnprotect() {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.WriteUnprotect) return ResultCommandRefused;
  const bool short75 = AckVariant == kAckVariant75;
  if (short75 && !CurrentBootloaderInfo.Flags.WriteUnprotect75) return ResultCommandRefused;
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(short75 ? Opcode::WriteUnprotect75 : Opcode::WriteUnprotect);
  command.Answer = &answer;
  return SendCommand(command);
}

ProtocolResult Link::ReadoutProtect() {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.ReadoutProtect) return ResultCommandRefused;
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::ReadoutProtect);
  command.Answer = &answer;
  return SendCommand(command);
}

ProtocolResult Link::ReadoutUnprotect() {
  if (!SerialPort.IsOpen) return ResultPortClosed;
  if (!CurrentBootloaderInfo.Flags.ReadoutUnprotect) return ResultCommandRefused;
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::ReadoutUnprotect);
  command.Answer = &answer;
  return SendCommand(command);
}

}  // namespace varnel
