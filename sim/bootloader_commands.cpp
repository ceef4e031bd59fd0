// The bootloader's commands, byte by byte, in both acknowledge variants: 0x79 frames every
// command code with its complement and guards addresses, counts and lists with checksums; 0x75
// sends codes, addresses and lists bare (WRITE PROTECT keeps its list checksum in both).
#include <algorithm>

#include "sim/device.h"

namespace varnel::sim {
namespace {

// Runs each command as a chain of handlers: OnCode checks the code, Dispatch picks the command,
// and each further field arrives through Expect, which sets how many bytes to collect and which
// handler gets them. The handlers pass the address, count and checksum seed along in address_,
// count_, pendingCount_ and extCode_. A chain ends in EndCommand, in ResetAfterCommand or, for GO,
// in the application state. When FaultHere returns true it has already abandoned the command, so
// the caller must return at once without touching memory or answering.
uint32_t Be32(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

const char* CommandName(uint8_t code) {
  // 0x7F is no Opcode value, so it is tested ahead of the switch.
  if (code == kActivationByte) return "activation";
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
    case Opcode::ReadoutUnprotect:
      return "READOUT UNPROTECT";
    default:
      return "unknown";
  }
}

uint64_t UnitEraseNs(const Profile& profile, uint32_t unitSize) {
  if (profile.Sectors.empty()) return kPageEraseNs;
  if (unitSize <= 16 * 1024) return kSector16KEraseNs;
  if (unitSize <= 64 * 1024) return kSector64KEraseNs;
  // The integer division expects larger units to be multiples of 128 KB: a 256 KB sector counts as
  // two and takes 2 s.
  return kSector128KEraseNs * (unitSize / (128 * 1024));
}

uint64_t MassEraseNs(const Profile& profile, uint32_t flashSize) {
  if (profile.Sectors.empty()) return kMassEraseNs;
  constexpr uint64_t kMegabyte = uint64_t{1024} * 1024;
  // Multiplying before dividing keeps flash sizes below a megabyte from rounding to zero: 512 KB
  // gives 4 s.
  return kSectorMassErasePerMegabyteNs * flashSize / kMegabyte;
}

// Both the GET answer and Offers use this list, so a code left out here is refused even if
// Dispatch has a case for it. One erase code and one write unprotect code are listed, chosen by
// extendedErase_ and variant79_.
std::vector<uint8_t> Device::CommandList() const {
  return {CodeOf(Opcode::Get),
          CodeOf(Opcode::GetVersion),
          CodeOf(Opcode::GetId),
          CodeOf(Opcode::ReadMemory),
          CodeOf(Opcode::Go),
          CodeOf(Opcode::WriteMemory),
          CodeOf(extendedErase_ ? Opcode::ExtendedErase : Opcode::Erase),
          CodeOf(Opcode::WriteProtect),
          CodeOf(variant79_ ? Opcode::WriteUnprotect : Opcode::WriteUnprotect75),
          CodeOf(Opcode::ReadoutProtect),
          CodeOf(Opcode::ReadoutUnprotect)};
}

bool Device::Offers(uint8_t code) const {
  const std::vector<uint8_t> list = CommandList();
  return std::find(list.begin(), list.end(), code) != list.end();
}

// READOUT UNPROTECT has to stay allowed, since it is the command that lifts the protection; it
// pays for that with a mass erase.
bool Device::AcceptsUnderRdp(uint8_t code) const {
  switch (static_cast<Opcode>(code)) {
    case Opcode::Get:
    case Opcode::GetVersion:
    case Opcode::GetId:
    case Opcode::ReadoutUnprotect:
      return true;
    default:
      return false;
  }
}

// The code is recorded before its complement is checked, so ReceivedCodes also shows codes refused
// here. In the 0x79 variant 0x11 must be followed by 0xEE; in the 0x75 variant only one byte was
// collected and b[1] must not be read.
void Device::OnCode(const uint8_t* b) {
  receivedCodes_.push_back(b[0]);
  if (variant79_ && b[1] != static_cast<uint8_t>(b[0] ^ 0xFF)) {
    Nack();
    EndCommand();
    return;
  }
  Dispatch(b[0]);
}

void Device::Dispatch(uint8_t code) {
  code_ = code;
  // FaultHere increments before it compares, so starting from 0 makes the acknowledge after the
  // code answer 1.
  answerIndex_ = 0;
  if (!Offers(code)) {
    Nack();
    EndCommand();
    return;
  }
  ++codeCounts_[code];  // only commands the bootloader knows count as steps for faults
  // Tested before readout protection, so a fault set for answer 1 replaces the protection's NACK
  // as well as an ACK.
  if (FaultHere()) return;
  if (memory_.ReadoutProtected() && !AcceptsUnderRdp(code)) {
    // Refused at the first acknowledge, without effect.
    Nack();
    EndCommand();
    return;
  }
  // Four address bytes, plus their XOR checksum in the 0x79 variant.
  const size_t addressBytes = variant79_ ? 5 : 4;
  switch (static_cast<Opcode>(code)) {
    case Opcode::Get:
      GetCommandAnswer();
      return;
    case Opcode::GetVersion:
      GetVersionAnswer();
      return;
    case Opcode::GetId:
      GetIdAnswer();
      return;
    case Opcode::ReadMemory:
      Ack();
      Expect(addressBytes, &Device::OnReadAddress);
      return;
    case Opcode::Go:
      Ack();
      Expect(addressBytes, &Device::OnGoAddress);
      return;
    case Opcode::WriteMemory:
      Ack();
      Expect(addressBytes, &Device::OnWriteAddress);
      return;
    case Opcode::Erase:
      Ack();
      Expect(1, &Device::OnEraseCount);
      return;
    case Opcode::ExtendedErase:
      Ack();
      Expect(2, &Device::OnExtEraseCount);
      return;
    case Opcode::WriteProtect:
      Ack();
      Expect(1, &Device::OnProtectCount);
      return;
    case Opcode::WriteUnprotect75:
    case Opcode::WriteUnprotect:
    case Opcode::ReadoutProtect:
    case Opcode::ReadoutUnprotect:
      ProtectionCommand(static_cast<Opcode>(code));
      return;
    default:
      Nack();
      EndCommand();
      return;
  }
}

// The first ACK was already covered by the fault check in Dispatch; the check here is answer 2 and
// comes before the work, so a fault leaves memory and options as they were.
void Device::ProtectionCommand(Opcode opcode) {
  Ack();
  if (FaultHere()) return;
  if (opcode == Opcode::ReadoutProtect) {
    memory_.SetReadoutProtection(true);
  } else if (opcode == Opcode::ReadoutUnprotect) {
    // Mass erase whatever the write protection, then the option bytes' factory state.
    memory_.EraseAll(true);
    memory_.ResetOptions();
    // The delay is held until the next Emit, so the host waits for the closing ACK and not for the
    // first one.
    if (config_.FlashTiming) pendingDelayNs_ += MassEraseNs(DeviceProfile(), memory_.FlashSize());
  } else {
    memory_.SetWriteProtection({});
  }
  Ack();
  // Must follow the ACK: the restart keeps queued output, and an answer emitted after it would
  // come behind the reset's chatter.
  ResetAfterCommand();
}

void Device::GetCommandAnswer() {
  // GET: ACK, N, version, N codes, ACK (N is the count of bytes that follow, less one).
  const std::vector<uint8_t> list = CommandList();
  Ack();
  // The version and the 11 codes make 12 bytes; less one, that is the size of the list.
  Emit(static_cast<uint8_t>(list.size()));
  Emit(version_);
  for (uint8_t c : list) Emit(c);
  // The list is already queued, so a fault here replaces only the closing ACK.
  if (FaultHere()) return;
  Ack();
  EndCommand();
}

// Dispatch counts the step after the code in both variants, so the closing ACK is answer 2 even
// where no first ACK is sent.
void Device::GetVersionAnswer() {
  // In the 0x75 variant the version follows the code without an acknowledge.
  if (variant79_) Ack();
  Emit(version_);
  Emit(0x00);
  Emit(0x00);
  if (FaultHere()) return;
  Ack();
  EndCommand();
}

void Device::GetIdAnswer() {
  Ack();
  Emit(0x01);
  // High byte first: product 0x414 goes out as 0x04, 0x14.
  Emit(static_cast<uint8_t>(DeviceProfile().ProductId >> 8));
  Emit(static_cast<uint8_t>(DeviceProfile().ProductId));
  if (FaultHere()) return;
  Ack();
  EndCommand();
}

// Only the first byte of the range can be checked here; OnReadCount checks the whole range once
// the length is known.
void Device::OnReadAddress(const uint8_t* b) {
  address_ = Be32(b);
  if ((variant79_ && !ChecksumOk(b, 4, b[4])) || memory_.Classify(address_, 1) == Region::None) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  Ack();
  Expect(variant79_ ? 2 : 1, &Device::OnReadCount);
}

void Device::OnReadCount(const uint8_t* b) {
  // The count byte holds the length less one, so 0xFF reads 256 bytes; widening before the
  // addition keeps that from wrapping to 0.
  const uint32_t n = uint32_t{b[0]} + 1;
  if ((variant79_ && b[1] != static_cast<uint8_t>(b[0] ^ 0xFF)) ||
      memory_.Classify(address_, n) == Region::None) {
    Nack();
    EndCommand();
    return;
  }
  // This is answer 3 in both variants. In the 0x75 variant, which sends no ACK here, a fault takes
  // the place of the data.
  if (FaultHere()) return;
  if (variant79_) Ack();
  std::vector<uint8_t> data(n);
  memory_.Read(address_, n, data.data());
  for (uint8_t d : data) Emit(d);
  EndCommand();
}

void Device::OnGoAddress(const uint8_t* b) {
  address_ = Be32(b);
  const Region r = memory_.Classify(address_, 1);
  if ((variant79_ && !ChecksumOk(b, 4, b[4])) || (r != Region::Flash && r != Region::Ram)) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  Ack();
  // The jump: the application runs and ignores bootloader traffic until the next reset. Code
  // in RAM runs on the emulated core.
  in_.clear();
  handler_ = nullptr;
  if (r == Region::Ram) {
    StartCore();
  } else {
    state_ = State::Application;
  }
}

void Device::OnWriteAddress(const uint8_t* b) {
  address_ = Be32(b);
  const Region r = memory_.Classify(address_, 1);
  // An option write must begin at the very start of the option area, because WriteOptions is given
  // no address.
  const bool writable = r == Region::Flash || r == Region::Ram ||
                        (r == Region::Options && address_ == DeviceProfile().OptionAddress);
  if ((variant79_ && !ChecksumOk(b, 4, b[4])) || !writable) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  Ack();
  Expect(1, &Device::OnWriteCount);
}

void Device::OnWriteCount(const uint8_t* b) {
  count_ = size_t{b[0]} + 1;
  // Keep the count byte in front of the data so the checksum covers it.
  Expect(count_ + (variant79_ ? 1 : 0), &Device::OnWriteData);
  // Still valid after Expect: b points into Feed's own copy of the bytes, not into in_, which
  // Expect has cleared.
  pendingCount_ = b[0];
}

// The checksum is the XOR of the count byte and the data: count 0x01 with data 0xAA 0x55 needs
// 0xFE. The byte at b[n] exists only in the 0x79 variant, so it is read only there. The region is
// classified again because OnWriteAddress looked at a single byte.
void Device::OnWriteData(const uint8_t* b) {
  const uint32_t n = static_cast<uint32_t>(count_);
  uint8_t x = pendingCount_;
  for (uint32_t i = 0; i < n; ++i) x = static_cast<uint8_t>(x ^ b[i]);
  const Region r = memory_.Classify(address_, n);
  const bool fits = r == Region::Flash || r == Region::Ram || r == Region::Options;
  if ((variant79_ && x != b[n]) || !fits) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  if (r == Region::Flash) {
    const uint32_t halfWords = memory_.ProgramFlash(address_, b, n);
    if (config_.FlashTiming) pendingDelayNs_ += halfWords * kHalfWordProgramNs;
  } else if (r == Region::Ram) {
    memory_.WriteRam(address_, b, n);
  } else {
    // The option area: erased, programmed, then the controller resets.
    memory_.WriteOptions(b, n);
    // A 16-byte write costs one page erase and 8 half-words: 40 ms + 0.42 ms.
    if (config_.FlashTiming) pendingDelayNs_ += kPageEraseNs + (n / 2) * kHalfWordProgramNs;
    Ack();
    ResetAfterCommand();
    return;
  }
  Ack();
  EndCommand();
}

// A zero count_ marks the global erase for OnEraseList; a listed erase has at least one unit, so
// the two cannot be confused. Count byte 0x02 means three units.
void Device::OnEraseCount(const uint8_t* b) {
  pendingCount_ = b[0];
  if (b[0] == 0xFF) {
    // Global erase: the 0x79 variant closes it with 0x00.
    count_ = 0;
    if (variant79_) {
      Expect(1, &Device::OnEraseList);
    } else {
      OnEraseList(nullptr);
    }
    return;
  }
  count_ = size_t{b[0]} + 1;
  Expect(count_ + (variant79_ ? 1 : 0), &Device::OnEraseList);
}

void Device::OnEraseList(const uint8_t* b) {
  if (count_ == 0) {
    // The 0x75 variant passes a null pointer, so the variant has to be tested before b[0].
    MassErase(!variant79_ || b[0] == 0x00);
    return;
  }
  const size_t n = count_;
  uint8_t x = pendingCount_;
  bool inRange = true;
  for (size_t i = 0; i < n; ++i) {
    x = static_cast<uint8_t>(x ^ b[i]);
    // One unit out of range refuses the whole list, before anything is erased.
    if (b[i] >= memory_.UnitCount()) inRange = false;
  }
  if ((variant79_ && x != b[n]) || !inRange) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  for (size_t i = 0; i < n; ++i) {
    // Time is added only for units where EraseUnit returns true; the sum goes on the single ACK.
    if (memory_.EraseUnit(b[i]) && config_.FlashTiming) {
      pendingDelayNs_ += UnitEraseNs(DeviceProfile(), memory_.UnitSize(b[i]));
    }
  }
  Ack();
  EndCommand();
}

void Device::OnExtEraseCount(const uint8_t* b) {
  const uint16_t n = static_cast<uint16_t>((b[0] << 8) | b[1]);
  // Both count bytes enter the checksum, so a mass erase request 0xFFFF is closed by 0x00.
  pendingCount_ = static_cast<uint8_t>(b[0] ^ b[1]);
  extCode_ = n;
  // Codes 0xFF00 to 0xFFFF are special requests, which limits a list to 0xFEFF + 1 = 65280 units.
  if ((n & 0xFF00) == 0xFF00) {
    if (variant79_) {
      Expect(1, &Device::OnExtEraseSpecial);
    } else {
      OnExtEraseSpecial(nullptr);
    }
    return;
  }
  count_ = size_t{n} + 1;
  Expect(2 * count_ + (variant79_ ? 1 : 0), &Device::OnExtEraseList);
}

void Device::OnExtEraseSpecial(const uint8_t* b) {
  // 0xFFFF is the mass erase; the bank codes are not offered.
  MassErase((!variant79_ || b[0] == pendingCount_) && extCode_ == 0xFFFF);
}

// Shared by both erase commands; the callers judge the checksum and code, and this method adds
// whether the part has a mass erase at all.
void Device::MassErase(bool requestSound) {
  if (!requestSound || !DeviceProfile().MassErase) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  memory_.EraseAll(false);
  if (config_.FlashTiming) pendingDelayNs_ += MassEraseNs(DeviceProfile(), memory_.FlashSize());
  Ack();
  EndCommand();
}

void Device::OnExtEraseList(const uint8_t* b) {
  const size_t n = count_;
  uint8_t x = pendingCount_;
  bool inRange = true;
  std::vector<size_t> units(n);
  for (size_t i = 0; i < n; ++i) {
    x = static_cast<uint8_t>(x ^ b[2 * i] ^ b[2 * i + 1]);
    // Unit numbers are two bytes, high byte first: 0x01 0x02 is unit 258.
    units[i] = (size_t{b[2 * i]} << 8) | b[2 * i + 1];
    if (units[i] >= memory_.UnitCount()) inRange = false;
  }
  if ((variant79_ && x != b[2 * n]) || !inRange) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  for (size_t u : units) {
    if (memory_.EraseUnit(u) && config_.FlashTiming) {
      pendingDelayNs_ += UnitEraseNs(DeviceProfile(), memory_.UnitSize(u));
    }
  }
  Ack();
  EndCommand();
}

void Device::OnProtectCount(const uint8_t* b) {
  pendingCount_ = b[0];
  count_ = size_t{b[0]} + 1;
  // The sector list carries its checksum in both variants.
  Expect(count_ + 1, &Device::OnProtectList);
}

// Nothing changes until the checksum over count and list holds, since the new list replaces the
// old protection as a whole.
void Device::OnProtectList(const uint8_t* b) {
  const size_t n = count_;
  uint8_t x = pendingCount_;
  std::vector<uint32_t> bits;
  for (size_t i = 0; i < n; ++i) {
    x = static_cast<uint8_t>(x ^ b[i]);
    bits.push_back(b[i]);
  }
  if (x != b[n]) {
    Nack();
    EndCommand();
    return;
  }
  if (FaultHere()) return;
  // A second WRITE PROTECT replaces the first: only the listed units stay protected.
  memory_.SetWriteProtection(bits);
  Ack();
  ResetAfterCommand();
}

}  // namespace varnel::sim
