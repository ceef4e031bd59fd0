// The controller's memories as the bootloader sees them: flash with its erase units and write
// protection, RAM, readable system memory and the option-byte area in its product's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/profiles.h"

namespace varnel::sim {

// SizeRegister and UniqueId: the flash-size register and the unique ID where they lie outside
// system memory (F4, L1); read only.
enum class Region { None, Flash, Ram, RamReserved, System, Options, SizeRegister, UniqueId };

constexpr uint32_t kUniqueIdSize = 12;

class Memory {
 public:
  // flashSize and pageSize of 0 take the profile's defaults.
  Memory(Profile profile, uint32_t flashSize, uint32_t pageSize);

  const Profile& DeviceProfile() const { return profile_; }

  // The region that holds every byte of [address, address + length), or None.
  Region Classify(uint32_t address, uint32_t length) const;
  // Copies length bytes; false when the run is not inside one readable region.
  bool Read(uint32_t address, uint32_t length, uint8_t* out) const;

  // Erase units (pages or sectors), in address order.
  size_t UnitCount() const { return unitStart_.size(); }
  uint32_t UnitStart(size_t unit) const { return unitStart_[unit]; }
  uint32_t UnitSize(size_t unit) const;
  bool UnitProtected(size_t unit) const;

  // Programs flash: a cell can only move away from the erased state (AND on 0xFF-erased parts,
  // OR on 0x00-erased parts); protected units keep their content. Returns the half-words
  // programmed.
  uint32_t ProgramFlash(uint32_t address, const uint8_t* data, uint32_t length);
  // Erases one unit unless it is write-protected; returns whether it was erased.
  bool EraseUnit(size_t unit);
  // Erases every unit; protected ones stay unless ignoreProtection is set.
  void EraseAll(bool ignoreProtection);
  void WriteRam(uint32_t address, const uint8_t* data, uint32_t length);

  // Option bytes.
  bool ReadoutProtected() const;
  void ResetOptions();                 // factory state: no protection of any kind
  void SetReadoutProtection(bool on);  // changes RDP only
  void WriteOptions(const uint8_t* data, uint32_t length);  // erase the area, then program
  // Write protection as one bit per WRP unit (true = protected); other units are unprotected.
  void SetWriteProtection(const std::vector<uint32_t>& protectedBits);
  bool WrpBitProtected(uint32_t bit) const;
  // Sets the WRP bits from a 32-bit value as the option bytes hold them (WRP0 = bits 0-7 ...).
  void SetWrpWord(uint32_t wrp);

  // The 96-bit unique device ID at the profile's address (by default a pattern of its own).
  void SetUniqueId(const std::vector<uint8_t>& id12);
  std::vector<uint8_t> UniqueId() const;

  // A cell that holds a wrong value whenever it is programmed.
  void AddCorruptCell(uint32_t address) { corrupt_.push_back(address); }

  std::vector<uint8_t>& Flash() { return flash_; }
  const std::vector<uint8_t>& Flash() const { return flash_; }
  std::vector<uint8_t>& Options() { return options_; }
  const std::vector<uint8_t>& Options() const { return options_; }
  const std::vector<uint8_t>& Ram() const { return ram_; }
  uint32_t FlashSize() const { return static_cast<uint32_t>(flash_.size()); }

 private:
  size_t RdpOffset() const;
  std::vector<size_t> WrpByteOffsets() const;
  uint32_t UnitBit(size_t unit) const;
  size_t UnitOf(uint32_t flashOffset) const;

  Profile profile_;
  std::vector<uint8_t> flash_;
  std::vector<uint32_t> unitStart_;  // offsets from the flash base
  std::vector<uint8_t> ram_;
  std::vector<uint8_t> system_;
  std::vector<uint8_t> options_;
  std::vector<uint8_t> sizeRegister_;  // empty when the register lies in system memory or nowhere
  std::vector<uint8_t> uniqueId_;      // empty when the ID lies in system memory or nowhere
  std::vector<uint32_t> corrupt_;
};

}  // namespace varnel::sim
