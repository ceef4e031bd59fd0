// The USART bootloader protocol: activation, both acknowledge variants (0x79 with complements and
// checksums, 0x75 without), one operation per command, block transfers of any length and the
// option-byte layouts. Every operation returns a LinkResult (result.h); nothing is retried.
//
// Link holds the process-wide link state (the port, the acknowledge variant, what the bootloader
// said about itself, the block size and the option-byte address). It survives from run to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/result.h"
#include "link/serial_port.h"

namespace varnel {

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

// The byte that wakes the bootloader, the acknowledge bytes of its two variants and the NACK of
// the 0x79 variant.
constexpr uint8_t kActivationByte = 0x7F;
constexpr uint8_t kAckVariant79 = 0x79;
constexpr uint8_t kAckVariant75 = 0x75;
constexpr uint8_t kNackByte = 0x1F;
// ERASE's count for "everything", and EXTENDED ERASE's code for the mass erase.
constexpr uint8_t kGlobalEraseCount = 0xFF;
constexpr uint16_t kMassEraseCode = 0xFFFF;
// Where the option bytes lie when the product is not known (the F1 lines').
constexpr uint32_t kDefaultOptionBytesAddress = 0x1FFFF800;

// How long the device may work before the last acknowledge of an erase or of a rewrite of its
// option bytes, beyond the port's own time-out T: per erase unit (a page or a sector) and for the
// erase of everything. The engine sets it from the device map; the default covers the largest
// part the shipped maps describe (a 2 MB part with 128 KB sectors).
struct WorkBudget {
  uint32_t MassEraseMs = 34200;
  uint32_t UnitEraseMs = 2000;
};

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

// Every operation returns a LinkResult: its ProtocolResult code and, on failure, the cause (the
// command under way, the step, what happened). Nothing is retried.
class Link {
 public:
  CRS232 SerialPort;
  int32_t AckVariant = kAckVariant79;
  uint8_t AckByte = kAckVariant79;
  BootloaderInfo CurrentBootloaderInfo;
  int32_t BlockSize = 255;
  uint32_t OptionBytesAddress = kDefaultOptionBytesAddress;
  WorkBudget Budget;

  // Port.
  LinkResult SetPortSettings(int port, int baud, int dataBits, int parity, float stopBits);
  LinkResult OpenPort();  // the system's reason in the cause when it cannot be opened
  LinkResult ClosePort();
  LinkResult SetTimeouts(uint32_t ms);

  // Core. Before each command code the input that nobody read is dropped, so a stale byte of an
  // earlier exchange is never taken for this one's answer.
  LinkResult ActivateDevice();
  LinkResult SendCommand(CommandRecord& command);

  // Commands.
  LinkResult GetCommands(CommandSet* set, uint8_t* version);
  LinkResult GetVersion(uint8_t* version, uint8_t* optionByte1, uint8_t* optionByte2);
  LinkResult GetDeviceId(uint8_t* count, uint8_t* idBytes);
  // Reads `length` (1 to 254) bytes at `address`. The protocol moves whole half-words: an odd
  // length is read one byte longer, and that byte (the device's byte after the data) is stored
  // too, so `destination` must have room for length + 1 bytes when length is odd. A failed read
  // leaves `destination` as it was.
  LinkResult ReadMemory(uint32_t address, uint8_t length, uint8_t* destination);
  // Asks the bootloader to run the code at `address`; its acknowledge of the address is checked
  // (a NACK: the address was refused, and nothing runs).
  LinkResult Go(uint32_t address);
  // Writes `length` (1 to 254) bytes at `address`. An odd length goes out one byte longer, with
  // the byte that follows in the caller's buffer: `source` must hold length + 1 bytes then.
  LinkResult WriteMemory(uint32_t address, uint8_t length, const uint8_t* source);
  LinkResult ErasePages(uint16_t count, const uint16_t* pages);  // count kMassEraseCode: all
  LinkResult WriteProtect(uint8_t count, const uint8_t* sectors);
  LinkResult WriteUnprotect();
  LinkResult ReadoutProtect();
  LinkResult ReadoutUnprotect();

  // Block transfers.
  LinkResult ReadBlocks(uint32_t address, uint8_t* destination, uint32_t length);
  LinkResult VerifyBlocks(uint32_t address, const uint8_t* expected, uint32_t length,
                          bool skipBlank);
  LinkResult WriteBlocks(uint32_t address, const uint8_t* data, uint32_t length, bool skipBlank);

  // Option bytes, in the layout OptionBytesAddress selects.
  LinkResult ReadOptionBytes(OptionValues& values);
  LinkResult WriteOptionBytes(const OptionValues& values);
};

}  // namespace varnel
