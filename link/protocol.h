// The USART bootloader protocol: activation, both acknowledge variants (0x79 with complements and
// checksums, 0x75 without), one operation per command, block transfers of any length and the
// option-byte layouts. Every operation returns a ProtocolResult; nothing is retried.
//
// Link holds the process-wide link state (the port, the acknowledge variant, what the bootloader
// said about itself, the block size and the option-byte address). It survives from run to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace varnel {

enum ProtocolResult : uint8_t {
  ResultOk = 0x00,
  ResultPortClosed = 0x01,
  ResultPortAlreadyOpen = 0x02,
  ResultPortOpenFailed = 0x03,
  ResultSendFailed = 0x04,
  ResultNoAnswer = 0x05,
  ResultUnknownDevice = 0x12,
  ResultCommandRefused = 0x13,
  ResultStepRefused = 0x14,
  ResultBadSettings = 0x21,
  ResultNullArgument = 0x22,
};

// The command codes the library knows. CommandRecord carries the code as a byte, so a code the
// library does not know can still be sent.
enum class Opcode : uint8_t {
  Get = 0x00,
  GetVersion = 0x01,
  GetId = 0x02,
  ReadMemory = 0x11,
  Go = 0x21,
  WriteMemory = 0x31,
  Erase = 0x43,
  ExtendedErase = 0x44,
  WriteProtect = 0x63,
  WriteUnprotect75 = 0x71,
  WriteUnprotect = 0x73,
  ReadoutProtect = 0x82,
  ReadoutUnprotect91 = 0x91,
  ReadoutUnprotect = 0x92,
};

constexpr uint8_t CodeOf(Opcode opcode) {
  return static_cast<uint8_t>(opcode);
}

// The byte that wakes the bootloader, and the acknowledge bytes of its two variants.
constexpr uint8_t kActivationByte = 0x7F;
constexpr uint8_t kAckVariant79 = 0x79;
constexpr uint8_t kAckVariant75 = 0x75;

// One flag per command the library knows, in this order.
struct CommandSet {
  int32_t Get = 0;                 // 0x00
  int32_t GetVersion = 0;          // 0x01
  int32_t GetId = 0;               // 0x02
  int32_t Read = 0;                // 0x11
  int32_t Go = 0;                  // 0x21
  int32_t Write = 0;               // 0x31
  int32_t Erase = 0;               // 0x43
  int32_t ExtendedErase = 0;       // 0x44
  int32_t WriteProtect = 0;        // 0x63
  int32_t WriteUnprotect75 = 0;    // 0x71
  int32_t WriteUnprotect = 0;      // 0x73
  int32_t ReadoutProtect = 0;      // 0x82
  int32_t ReadoutUnprotect91 = 0;  // 0x91
  int32_t ReadoutUnprotect = 0;    // 0x92
};

struct BootloaderInfo {
  uint8_t Version = 0;
  uint8_t CommandCount = 0;
  uint8_t IdLength = 0;
  std::vector<uint8_t> IdBytes;
  uint8_t OptionByte1 = 0;
  uint8_t OptionByte2 = 0;
  CommandSet Flags;
  std::vector<uint8_t> Codes;  // GET: the codes as listed, known to the library or not
};

struct CommandRecord {
  uint8_t Code = 0;
  uint32_t Address = 0;
  uint16_t Length = 0;
  uint8_t Count = 0;
  BootloaderInfo* Answer = nullptr;
  uint8_t* Data = nullptr;
  uint16_t ExtendedPageCount = 0;
};

// The eight option values.
struct OptionValues {
  uint8_t User = 0, RDP = 0, Data0 = 0, Data1 = 0, WRP0 = 0, WRP1 = 0, WRP2 = 0, WRP3 = 0;
};

// The 16 bytes of the option area at `optionBytesAddress` (0x1FFFF800 value and complement side by
// side, 0x1FF80000 words of value, 0, complement, 0, 0x1FFFC000 user and RDP then WRP0 and WRP1;
// any other address takes the first layout), and the eight values decoded from them.
void EncodeOptionBytes(uint32_t optionBytesAddress, const OptionValues& values, uint8_t* bytes16);
OptionValues DecodeOptionBytes(uint32_t optionBytesAddress, const uint8_t* bytes16);

// The cause of anything refused because the port is closed.
inline constexpr const char* kPortNotOpen = "the port is not open";

class Link {
 public:
  CRS232 SerialPort;
  int32_t AckVariant = 0x79;
  uint8_t AckByte = 0x79;
  BootloaderInfo CurrentBootloaderInfo;
  int32_t BlockSize = 255;
  uint32_t OptionBytesAddress = 0x1FFFF800;

  // Why the last operation that failed did so, for a person to read: the command under way, the
  // step, and what happened (a time-out, a NACK, a line that closed, a read-back that differed
  // with its first differing address and both bytes). Read it only right after a failure; no
  // code depends on its wording. CauseContext is the command under way.
  std::string LastCause;
  std::string CauseContext;

  // Port.
  ProtocolResult SetPortSettings(int port, int baud, int dataBits, int parity, float stopBits);
  ProtocolResult OpenPort();
  ProtocolResult ClosePort();
  ProtocolResult SetTimeouts(uint32_t ms);

  // Core.
  ProtocolResult ActivateDevice();
  ProtocolResult SendCommand(CommandRecord& command);

  // Commands.
  ProtocolResult GetCommands(CommandSet* set, uint8_t* version);
  ProtocolResult GetVersion(uint8_t* version, uint8_t* optionByte1, uint8_t* optionByte2);
  ProtocolResult GetDeviceId(uint8_t* count, uint8_t* idBytes);
  ProtocolResult ReadMemory(uint32_t address, uint8_t length, uint8_t* destination);
  ProtocolResult Go(uint32_t address);
  ProtocolResult WriteMemory(uint32_t address, uint8_t length, const uint8_t* source);
  ProtocolResult ErasePages(uint16_t count, const uint16_t* pages);
  ProtocolResult WriteProtect(uint8_t count, const uint8_t* sectors);
  ProtocolResult WriteUnprotect();
  ProtocolResult ReadoutProtect();
  ProtocolResult ReadoutUnprotect();

  // Block transfers.
  ProtocolResult ReadBlocks(uint32_t address, uint8_t* destination, uint32_t length);
  ProtocolResult VerifyBlocks(uint32_t address, const uint8_t* expected, uint32_t length,
                              bool skipBlank);
  ProtocolResult WriteBlocks(uint32_t address, const uint8_t* data, uint32_t length,
                             bool skipBlank);

  // Option bytes, in the layout OptionBytesAddress selects.
  ProtocolResult ReadOptionBytes(OptionValues& values);
  ProtocolResult WriteOptionBytes(const OptionValues& values);
};

}  // namespace varnel
