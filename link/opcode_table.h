// The protocol's facts, one row per command code: its name, its flag in CommandSet, whether its
// causes name an address, how the answers after its first acknowledge are checked, and how long
// its last acknowledge may take. Everything that differs between commands is read from here.
#pragma once

#include <cstdint>
#include <string>

#include "link/protocol.h"

namespace varnel {

// What follows the first acknowledge of a command.
enum class AnswerShape : uint8_t {
  CommandList,     // GET: count, version, the codes, ACK
  VersionOptions,  // GET VERSION: version, two option bytes, ACK
  Identifier,      // GET ID: count, count + 1 bytes, ACK
  ReadData,        // READ MEMORY: address, ACK, count, (ACK), the data
  GoAddress,       // GO: address, ACK
  WriteData,       // WRITE MEMORY: address, ACK, count, data, (checksum), ACK
  PageList,        // ERASE: a page list or the global code, ACK
  ExtendedList,    // EXTENDED ERASE: a 16-bit page list or a special code, ACK
  SectorList,      // WRITE PROTECT: the sector list with its checksum, ACK
  WorkDone,        // the protection commands: a second ACK once the work is done
};

// How long the last acknowledge of a command may take beyond the port's own time-out T.
enum class LongWait : uint8_t {
  None,        // T
  Erase,       // the erase of the pages named, or of everything (WorkBudget)
  EraseAll,    // READOUT UNPROTECT: the device erases all of its flash first
  OptionWork,  // the device rewrites its option bytes (one erase unit of WorkBudget)
};

struct OpcodeRow {
  Opcode Code;
  const char* Name;
  int32_t CommandSet::*Flag;
  bool NamesAddress;  // causes say "at 0x08000000"
  AnswerShape Shape;
  LongWait Wait;
};

inline constexpr OpcodeRow kOpcodeTable[] = {
    {Opcode::Get, "GET", &CommandSet::Get, false, AnswerShape::CommandList, LongWait::None},
    {Opcode::GetVersion, "GET VERSION", &CommandSet::GetVersion, false, AnswerShape::VersionOptions,
     LongWait::None},
    {Opcode::GetId, "GET ID", &CommandSet::GetId, false, AnswerShape::Identifier, LongWait::None},
    {Opcode::ReadMemory, "READ MEMORY", &CommandSet::Read, true, AnswerShape::ReadData,
     LongWait::None},
    {Opcode::Go, "GO", &CommandSet::Go, true, AnswerShape::GoAddress, LongWait::None},
    // Its last acknowledge waits for the option bytes' rewrite when it writes them.
    {Opcode::WriteMemory, "WRITE MEMORY", &CommandSet::Write, true, AnswerShape::WriteData,
     LongWait::OptionWork},
    {Opcode::Erase, "ERASE", &CommandSet::Erase, false, AnswerShape::PageList, LongWait::Erase},
    {Opcode::ExtendedErase, "EXTENDED ERASE", &CommandSet::ExtendedErase, false,
     AnswerShape::ExtendedList, LongWait::Erase},
    {Opcode::WriteProtect, "WRITE PROTECT", &CommandSet::WriteProtect, false,
     AnswerShape::SectorList, LongWait::OptionWork},
    {Opcode::WriteUnprotect75, "WRITE UNPROTECT", &CommandSet::WriteUnprotect75, false,
     AnswerShape::WorkDone, LongWait::OptionWork},
    {Opcode::WriteUnprotect, "WRITE UNPROTECT", &CommandSet::WriteUnprotect, false,
     AnswerShape::WorkDone, LongWait::OptionWork},
    {Opcode::ReadoutProtect, "READOUT PROTECT", &CommandSet::ReadoutProtect, false,
     AnswerShape::WorkDone, LongWait::OptionWork},
    {Opcode::ReadoutUnprotect91, "READOUT UNPROTECT", &CommandSet::ReadoutUnprotect91, false,
     AnswerShape::WorkDone, LongWait::EraseAll},
    {Opcode::ReadoutUnprotect, "READOUT UNPROTECT", &CommandSet::ReadoutUnprotect, false,
     AnswerShape::WorkDone, LongWait::EraseAll},
};

// The row of a code; null for a code the library does not know.
const OpcodeRow* FindOpcode(uint8_t code);

// "ERASE (0x43)", "command (0x55)": how causes name a command.
std::string CommandName(uint8_t code);
// "WRITE MEMORY (0x31) at 0x08000000" for the commands that name an address, else CommandName:
// how causes name a command under way.
std::string CommandTitle(uint8_t code, uint32_t address);

}  // namespace varnel
