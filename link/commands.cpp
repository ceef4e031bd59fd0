// One operation per bootloader command: the port, the command's flag and the pointers are checked
// in that order, then one CommandRecord goes through the dispatcher.
#include <algorithm>
#include <cstring>

#include "link/opcode_table.h"
#include "link/protocol.h"
#include "link/protocol_steps.h"

namespace varnel {

namespace {

// READ MEMORY and WRITE MEMORY move an even number of bytes, at most 254 of the caller's.
constexpr uint8_t kMaxTransfer = 254;

// Rounds up to whole half-words: 5 becomes 6, 254 stays 254. The result is 16 bits wide because
// 255 would become 256.
uint16_t EvenLength(uint8_t length) {
  return static_cast<uint16_t>(length + (length & 1u));
}

// The checks every command starts with: the port is open, the bootloader offers the code, the
// caller gave what the command needs. Success means "go on".
LinkResult Preflight(const Link& link, Opcode opcode, bool argumentsGiven, uint32_t address = 0) {
  const uint8_t code = CodeOf(opcode);
  const std::string title = CommandTitle(code, address);
  if (!link.SerialPort.IsOpen) return PortClosedResult();
  const OpcodeRow* row = FindOpcode(code);
  CommandSet flags = link.CurrentBootloaderInfo.Flags;
  // Each row names the CommandSet member that belongs to its code, so one test serves every
  // command. A code without a row is not refused here.
  if (row != nullptr && flags.*(row->Flag) == 0) {
    return NotOfferedResult(CommandName(code));
  }
  if (!argumentsGiven) {
    return BadArgumentResult(ResultNullArgument, "no buffer was given").Within(title);
  }
  return {};
}

// Sends a command that needs nothing but its code. The answer record is local and dropped; only
// the result reaches the caller.
LinkResult Simple(Link& link, Opcode opcode) {
  if (LinkResult r = Preflight(link, opcode, true); !r.Succeeded()) return r;
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(opcode);
  command.Answer = &answer;
  return link.SendCommand(command);
}

}  // namespace

// Fills in the flags that Preflight tests for the other commands, so it checks only the port and
// its own pointers. It has to succeed before those commands can rely on the flags of the connected
// device.
LinkResult Link::GetCommands(CommandSet* set, uint8_t* version) {
  if (!SerialPort.IsOpen) return PortClosedResult();
  if (set == nullptr || version == nullptr) {
    return BadArgumentResult(ResultNullArgument, "no buffer was given").Within("GET (0x00)");
  }

  if (AckVariant == kAckVariant75) {
    // This variant has no GET: every command but EXTENDED ERASE is taken as offered.
    for (CommandSet* flags : {&CurrentBootloaderInfo.Flags, set}) {
      // ExtendedErase is carried over separately for the link's own flags and for the caller's
      // set, so `set` must hold a meaningful value on entry in this variant.
      const int32_t extended = flags->ExtendedErase;
      *flags = CommandSet{1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1};
      flags->ExtendedErase = extended;
    }
    uint8_t option1 = 0, option2 = 0;
    // The flags have to be in place before this call, because GetVersion runs Preflight, which
    // tests them. They stay set even if GetVersion then fails.
    return GetVersion(version, &option1, &option2);
  }

  // Any variant other than kAckVariant75 becomes kAckVariant79 before the command is sent, and
  // remains so if the command fails.
  AckVariant = kAckVariant79;
  BootloaderInfo answer;
  CommandRecord command;
  command.Code = CodeOf(Opcode::Get);
  command.Answer = &answer;
  if (LinkResult r = SendCommand(command); !r.Succeeded()) return r;
  // The whole record is replaced, including the option bytes and the device id. Values stored
  // earlier by GetVersion or GetDeviceId are overwritten, so those calls belong after this one.
  CurrentBootloaderInfo = answer;
  *version = answer.Version;
  *set = answer.Flags;
  return {};
}

LinkResult Link::GetVersion(uint8_t* version, uint8_t* optionByte1, uint8_t* optionByte2) {
  const bool given = version != nullptr && optionByte1 != nullptr && optionByte2 != nullptr;
  if (LinkResult r = Preflight(*this, Opcode::GetVersion, given); !r.Succeeded()) return r;
  BootloaderInfo answer;
  CommandRecord command;
  command.Code = CodeOf(Opcode::GetVersion);
  command.Answer = &answer;
  if (LinkResult r = SendCommand(command); !r.Succeeded()) return r;
  // Only these three fields are taken over, which leaves the flags from GetCommands and the stored
  // device id intact. Nothing is stored when the command fails.
  CurrentBootloaderInfo.Version = answer.Version;
  CurrentBootloaderInfo.OptionByte1 = answer.OptionByte1;
  CurrentBootloaderInfo.OptionByte2 = answer.OptionByte2;
  *version = answer.Version;
  *optionByte1 = answer.OptionByte1;
  *optionByte2 = answer.OptionByte2;
  return {};
}

// `idBytes` may be null when only the count is wanted; `count` is required.
LinkResult Link::GetDeviceId(uint8_t* count, uint8_t* idBytes) {
  if (LinkResult r = Preflight(*this, Opcode::GetId, count != nullptr); !r.Succeeded()) return r;
  BootloaderInfo answer;
  CommandRecord command;
  command.Code = CodeOf(Opcode::GetId);
  command.Answer = &answer;
  if (LinkResult r = SendCommand(command); !r.Succeeded()) return r;
  CurrentBootloaderInfo.IdLength = answer.IdLength;
  CurrentBootloaderInfo.IdBytes = answer.IdBytes;
  *count = answer.IdLength;
  // Copies the entire IdBytes array, whatever IdLength says, so the caller's buffer must have room
  // for all of it and not just for `*count` bytes.
  if (idBytes != nullptr) std::copy(answer.IdBytes.begin(), answer.IdBytes.end(), idBytes);
  return {};
}

// Reads 1 to 254 bytes. An odd length is rounded up and the extra byte is delivered too: a length
// of 5 stores 6 bytes, so the destination needs room for the even count. ReadBlocks keeps spare
// room in its working buffer for this.
LinkResult Link::ReadMemory(uint32_t address, uint8_t length, uint8_t* destination) {
  if (LinkResult r = Preflight(*this, Opcode::ReadMemory, destination != nullptr, address);
      !r.Succeeded()) {
    return r;
  }
  // The limit is tested on the caller's length, before rounding. 255 is refused, so the rounded
  // length is never above 254.
  if (length == 0 || length > kMaxTransfer) {
    return BadArgumentResult(ResultBadSettings, "a read of " + std::to_string(length) + " bytes")
        .Within(CommandTitle(CodeOf(Opcode::ReadMemory), address));
  }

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
  if (LinkResult r = SendCommand(command); !r.Succeeded()) return r;
  // Copies the rounded length, not the caller's `length`.
  std::memcpy(destination, buffer, command.Length);
  return {};
}

LinkResult Link::Go(uint32_t address) {
  if (LinkResult r = Preflight(*this, Opcode::Go, true, address); !r.Succeeded()) return r;
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::Go);
  command.Address = address;
  command.Answer = &answer;
  return SendCommand(command);
}

// Writes 1 to 254 bytes from a local copy of the source. Nothing is read back here; comparing is
// left to VerifyBlocks.
LinkResult Link::WriteMemory(uint32_t address, uint8_t length, const uint8_t* source) {
  if (LinkResult r = Preflight(*this, Opcode::WriteMemory, source != nullptr, address);
      !r.Succeeded()) {
    return r;
  }
  if (length == 0 || length > kMaxTransfer) {
    return BadArgumentResult(ResultBadSettings, "a write of " + std::to_string(length) + " bytes")
        .Within(CommandTitle(CodeOf(Opcode::WriteMemory), address));
  }

  // An odd length goes out with one byte more: the byte that follows in the caller's buffer.
  uint8_t buffer[256];
  std::memset(buffer, 0xFF, sizeof buffer);
  const uint16_t n = EvenLength(length);
  // The source must be readable up to the even count: for a length of 5, source[5] is read and
  // written to the device as well. WriteBlocks fetches the device's own byte into that place
  // beforehand.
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

namespace {

// The working lists below are sized by this, so a group can never be larger than its list.
constexpr uint16_t kEraseGroup = 10;

// ERASE: everything, or the pages in groups of ten (the low byte of each number).
LinkResult ErasePagesShort(Link& link, uint16_t count, const uint16_t* pages) {
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::Erase);
  command.Answer = &answer;
  // The mass-erase code is tested before `pages` is touched, since the list may be null in that
  // case.
  if (count == kMassEraseCode) {
    command.Count = kGlobalEraseCount;
    return link.SendCommand(command);
  }
  // 23 pages go out as groups of 10, 10 and 3; a count of 0 sends nothing and succeeds. The 32-bit
  // index matters: a 16-bit one would wrap from 65530 to 4 and repeat groups for the largest
  // counts.
  for (uint32_t first = 0; first < count; first += kEraseGroup) {
    const uint16_t g = static_cast<uint16_t>(std::min<uint32_t>(kEraseGroup, count - first));
    uint8_t list[kEraseGroup];
    for (uint16_t i = 0; i < g; ++i) list[i] = static_cast<uint8_t>(pages[first + i]);
    command.Count = static_cast<uint8_t>(g);
    command.Length = g;
    command.Data = list;
    // Stops at the first group that fails. Groups sent before it are not undone, so a failure can
    // leave part of the list erased.
    if (LinkResult r = link.SendCommand(command); !r.Succeeded()) return r;
  }
  return {};
}

// EXTENDED ERASE: the mass-erase code, or the pages in groups of ten.
LinkResult ErasePagesExtended(Link& link, uint16_t count, const uint16_t* pages) {
  CommandRecord command;
  BootloaderInfo answer;
  command.Code = CodeOf(Opcode::ExtendedErase);
  command.Answer = &answer;
  if (count == kMassEraseCode) {
    command.ExtendedPageCount = kMassEraseCode;
    return link.SendCommand(command);
  }
  for (uint32_t first = 0; first < count; first += kEraseGroup) {
    const uint16_t g = static_cast<uint16_t>(std::min<uint32_t>(kEraseGroup, count - first));
    uint16_t list[kEraseGroup];
    // Page numbers keep their full 16 bits here, unlike in ErasePagesShort, and are copied in the
    // host's byte order.
    std::memcpy(list, pages + first, g * sizeof(uint16_t));
    command.ExtendedPageCount = g;
    // Length counts page numbers, not bytes: a group of 10 occupies 20 bytes of `list`.
    command.Length = g;
    command.Data = reinterpret_cast<uint8_t*>(list);
    if (LinkResult r = link.SendCommand(command); !r.Succeeded()) return r;
  }
  return {};
}

}  // namespace

// Checks the port and flags itself instead of using Preflight, because either of two commands will
// do.
LinkResult Link::ErasePages(uint16_t count, const uint16_t* pages) {
  if (!SerialPort.IsOpen) return PortClosedResult();
  const bool erase = CurrentBootloaderInfo.Flags.Erase != 0;
  const bool extended = CurrentBootloaderInfo.Flags.ExtendedErase != 0;
  if (!erase && !extended) {
    return NotOfferedResult("ERASE (0x43) or EXTENDED ERASE (0x44)");
  }
  // Only a mass erase may come without a list; a null list is refused even for a count of 0.
  if (pages == nullptr && count != kMassEraseCode) {
    return BadArgumentResult(ResultNullArgument, "no page list was given");
  }
  // A bootloader that lists both codes gets both.
  if (erase) {
    // A failure here ends the call, so EXTENDED ERASE is sent only after ERASE has succeeded.
    if (LinkResult r = ErasePagesShort(*this, count, pages); !r.Succeeded()) return r;
  }
  if (extended) return ErasePagesExtended(*this, count, pages);
  return {};
}

LinkResult Link::WriteProtect(uint8_t count, const uint8_t* sectors) {
  if (LinkResult r = Preflight(*this, Opcode::WriteProtect, sectors != nullptr); !r.Succeeded()) {
    return r;
  }
  uint8_t list[256];
  // `count` is at most 255, so it always fits the list. A count of 0 copies nothing but is still
  // sent.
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

LinkResult Link::WriteUnprotect() {
  // The WriteUnprotect flag is required in both variants; the kAckVariant75 variant needs its own
  // flag as well.
  if (LinkResult r = Preflight(*this, Opcode::WriteUnprotect, true); !r.Succeeded()) return r;
  const bool short75 = AckVariant == kAckVariant75;
  if (short75 && !CurrentBootloaderInfo.Flags.WriteUnprotect75) {
    return NotOfferedResult("WRITE UNPROTECT (0x71)");
  }
  // Simple repeats the port and flag checks, this time for the code that is actually sent.
  return Simple(*this, short75 ? Opcode::WriteUnprotect75 : Opcode::WriteUnprotect);
}

LinkResult Link::ReadoutProtect() {
  return Simple(*this, Opcode::ReadoutProtect);
}

// Success means only that SendCommand succeeded; the stored CurrentBootloaderInfo is not updated
// here.
LinkResult Link::ReadoutUnprotect() {
  return Simple(*this, Opcode::ReadoutUnprotect);
}

}  // namespace varnel
