// The controller's memories and its option-byte semantics.
#include "sim/memory.h"

#include <algorithm>
#include <utility>

namespace varnel::sim {

// Keeps the device's flash, RAM, system memory and option bytes in vectors and applies the rules
// of programming, erasing and protection to them. The constructor lays out the erase units from
// the profile. Classify maps an address run to one region, and Read copies from the vector behind
// that region. Write protection is decoded from options_ whenever it is asked for, so a change to
// the option bytes governs the next program or erase call. ProgramFlash and WriteRam check no
// bounds: the caller must pass a run that lies inside flash or RAM.
Memory::Memory(Profile profile, uint32_t flashSize, uint32_t pageSize)
    : profile_(std::move(profile)) {
  if (flashSize == 0) flashSize = profile_.FlashSize;
  if (profile_.Sectors.empty()) {
    if (pageSize == 0) pageSize = profile_.PageSize;
    profile_.PageSize = pageSize;
    // The page size is the loop's step, so a profile without sectors needs a non-zero one when the
    // caller passes 0.
    for (uint32_t off = 0; off < flashSize; off += pageSize) unitStart_.push_back(off);
  } else {
    // Sector parts: the sector table cut at the flash size, continued with the largest sector.
    uint32_t off = 0;
    // With sectors of 16K and 64K and a flash of 200K, the units start at 0, 16K, 80K and 144K;
    // UnitSize then gives the last one 56K.
    size_t i = 0;
    while (off < flashSize) {
      unitStart_.push_back(off);
      off += i < profile_.Sectors.size() ? profile_.Sectors[i] : profile_.Sectors.back();
      ++i;
    }
  }
  profile_.FlashSize = flashSize;
  flash_.assign(flashSize, profile_.Erased);
  ram_.assign(profile_.RamEnd - kRamBase, 0x00);

  // System memory: a fixed pattern standing in for the ROM. The flash-size register (in KB,
  // little-endian) lies in it on the F0/F1/F3 parts and beside it elsewhere.
  system_.resize(profile_.SystemEnd - profile_.SystemStart);
  for (size_t i = 0; i < system_.size(); ++i) system_[i] = static_cast<uint8_t>(i * 13 + 0x5A);
  const uint32_t sizeRegister = profile_.FlashSizeRegister;
  const uint32_t kb = flashSize / 1024;
  // For 512K of flash kb is 0x0200, stored as 0x00, 0x02.
  const uint8_t sizeBytes[2] = {static_cast<uint8_t>(kb), static_cast<uint8_t>(kb >> 8)};
  if (sizeRegister == 0) {
    // No register on this line.
  } else if (sizeRegister >= profile_.SystemStart && sizeRegister + 2 <= profile_.SystemEnd) {
    std::copy(sizeBytes, sizeBytes + 2, system_.begin() + (sizeRegister - profile_.SystemStart));
  } else {
    sizeRegister_.assign(sizeBytes, sizeBytes + 2);
  }
  if (profile_.UniqueIdAddress != 0) {
    std::vector<uint8_t> id(kUniqueIdSize);
    for (uint32_t i = 0; i < kUniqueIdSize; ++i) id[i] = static_cast<uint8_t>(0xA0 + i * 7);
    if (!(profile_.UniqueIdAddress >= profile_.SystemStart &&
          profile_.UniqueIdAddress + kUniqueIdSize <= profile_.SystemEnd)) {
      // SetUniqueId picks its target by whether uniqueId_ is empty, so the vector must have its
      // size before the call; otherwise the ID would be copied to an offset outside system_.
      uniqueId_.assign(kUniqueIdSize, 0);
    }
    SetUniqueId(id);
  }
  // The size must be set first, because ResetOptions fills the existing vector on F2F4 and L1; on
  // F1 it assigns a list of sixteen bytes instead.
  options_.assign(profile_.OptionSize, 0xFF);
  ResetOptions();
}

// An ID of another length, or a profile without an ID address, leaves everything unchanged and
// reports nothing.
void Memory::SetUniqueId(const std::vector<uint8_t>& id12) {
  if (profile_.UniqueIdAddress == 0 || id12.size() != kUniqueIdSize) return;
  if (!uniqueId_.empty()) {
    uniqueId_ = id12;
  } else {
    std::copy(id12.begin(), id12.end(),
              system_.begin() + (profile_.UniqueIdAddress - profile_.SystemStart));
  }
}

// Goes through Read, so it finds the ID inside or outside system memory; the result is empty when
// the profile has no address for it.
std::vector<uint8_t> Memory::UniqueId() const {
  std::vector<uint8_t> id(kUniqueIdSize);
  if (profile_.UniqueIdAddress == 0 || !Read(profile_.UniqueIdAddress, kUniqueIdSize, id.data())) {
    return {};
  }
  return id;
}

uint32_t Memory::UnitSize(size_t unit) const {
  const uint32_t end = unit + 1 < unitStart_.size() ? unitStart_[unit + 1] : FlashSize();
  return end - unitStart_[unit];
}

// The end is computed in 64 bits so that a run near the top of the address space cannot wrap:
// 0xFFFFFFFF plus 2 stays above every region. The order of the two RAM tests matters, since the
// second spans all of RAM: a run that starts in the reserved part and ends in the free part counts
// as RamReserved.
Region Memory::Classify(uint32_t address, uint32_t length) const {
  const uint64_t a = address;
  const uint64_t end = a + length;
  auto inside = [&](uint64_t start, uint64_t stop) { return a >= start && end <= stop; };
  if (inside(kFlashBase, uint64_t{kFlashBase} + flash_.size())) return Region::Flash;
  if (inside(profile_.RamReservedEnd, profile_.RamEnd)) return Region::Ram;
  if (inside(kRamBase, profile_.RamEnd)) return Region::RamReserved;
  if (inside(profile_.SystemStart, profile_.SystemEnd)) return Region::System;
  if (inside(profile_.OptionAddress, uint64_t{profile_.OptionAddress} + options_.size()))
    return Region::Options;
  if (!sizeRegister_.empty() &&
      inside(profile_.FlashSizeRegister, uint64_t{profile_.FlashSizeRegister} + 2))
    return Region::SizeRegister;
  if (!uniqueId_.empty() &&
      inside(profile_.UniqueIdAddress, uint64_t{profile_.UniqueIdAddress} + kUniqueIdSize))
    return Region::UniqueId;
  return Region::None;
}

bool Memory::Read(uint32_t address, uint32_t length, uint8_t* out) const {
  const uint8_t* src = nullptr;
  switch (Classify(address, length)) {
    case Region::Flash:
      src = flash_.data() + (address - kFlashBase);
      break;
    case Region::Ram:
    case Region::RamReserved:
      src = ram_.data() + (address - kRamBase);
      break;
    case Region::System:
      src = system_.data() + (address - profile_.SystemStart);
      break;
    case Region::Options:
      src = options_.data() + (address - profile_.OptionAddress);
      break;
    case Region::SizeRegister:
      src = sizeRegister_.data() + (address - profile_.FlashSizeRegister);
      break;
    case Region::UniqueId:
      src = uniqueId_.data() + (address - profile_.UniqueIdAddress);
      break;
    case Region::None:
      return false;
  }
  std::copy(src, src + length, out);
  return true;
}

// upper_bound finds the first unit that starts after the offset, and the one before it holds the
// offset. With starts 0, 2048 and 4096, offset 2048 gives index 2, hence unit 1. Unit 0 starts at
// 0, so the subtraction cannot go below zero.
size_t Memory::UnitOf(uint32_t flashOffset) const {
  auto it = std::upper_bound(unitStart_.begin(), unitStart_.end(), flashOffset);
  return static_cast<size_t>(it - unitStart_.begin()) - 1;
}

// A sector has its own bit, while pages share one. With 4 pages per bit and 32 bits, page 9 maps
// to bit 2, and page 200 would be bit 50 but is held at 31, so the last bit covers all remaining
// pages.
uint32_t Memory::UnitBit(size_t unit) const {
  if (!profile_.Sectors.empty()) return static_cast<uint32_t>(unit);
  const uint32_t bit = static_cast<uint32_t>(unit) / profile_.WrpPagesPerBit;
  return std::min(bit, profile_.WrpBits - 1);
}

bool Memory::UnitProtected(size_t unit) const {
  return WrpBitProtected(UnitBit(unit));
}

uint32_t Memory::ProgramFlash(uint32_t address, const uint8_t* data, uint32_t length) {
  const uint32_t first = address - kFlashBase;
  size_t unit = UnitOf(first);
  bool locked = UnitProtected(unit);
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t off = first + i;
    // Protection is looked up again only when the run enters another unit; the last unit has no
    // next start to compare with.
    if (unit + 1 < UnitCount() && off >= unitStart_[unit + 1]) {
      unit = UnitOf(off);
      locked = UnitProtected(unit);
    }
    if (locked) continue;
    uint8_t value = data[i];
    // The lowest bit is flipped before the cell rule applies: 0x41 programmed into a cell at 0xFF
    // leaves 0x40.
    if (std::find(corrupt_.begin(), corrupt_.end(), address + i) != corrupt_.end())
      value = static_cast<uint8_t>(value ^ 0x01);
    if (profile_.Erased == 0xFF) {
      flash_[off] = static_cast<uint8_t>(flash_[off] & value);
    } else {
      flash_[off] = static_cast<uint8_t>(flash_[off] | value);
    }
  }
  // Flash is programmed in half-words: count every half-word the run touches.
  const uint32_t startHw = address / 2;
  // Rounds the end up, so partly covered half-words count: 3 bytes from an odd address touch 2
  // half-words.
  const uint32_t endHw = (address + length + 1) / 2;
  return length == 0 ? 0 : endHw - startHw;
}

bool Memory::EraseUnit(size_t unit) {
  if (unit >= UnitCount() || UnitProtected(unit)) return false;
  std::fill_n(flash_.begin() + unitStart_[unit], UnitSize(unit), profile_.Erased);
  return true;
}

void Memory::EraseAll(bool ignoreProtection) {
  for (size_t u = 0; u < UnitCount(); ++u) {
    if (ignoreProtection || !UnitProtected(u))
      std::fill_n(flash_.begin() + unitStart_[u], UnitSize(u), profile_.Erased);
  }
}

void Memory::WriteRam(uint32_t address, const uint8_t* data, uint32_t length) {
  std::copy(data, data + length, ram_.begin() + (address - kRamBase));
}

size_t Memory::RdpOffset() const {
  return profile_.Layout == OptionLayout::F2F4 ? 1 : 0;
}

// The position in the list is the WRP byte's number, so bit n lies in byte n / 8 of it. F1 skips
// the complement after each value; L1 takes the two value bytes of each word from offset 8, giving
// 8, 9, 12, 13 for a 16-byte area.
std::vector<size_t> Memory::WrpByteOffsets() const {
  switch (profile_.Layout) {
    case OptionLayout::F1:
      return {8, 10, 12, 14};
    case OptionLayout::F2F4:
      return {8, 9};
    case OptionLayout::L1: {
      std::vector<size_t> offsets;
      for (size_t word = 8; word + 4 <= options_.size(); word += 4) {
        offsets.push_back(word);
        offsets.push_back(word + 1);
      }
      return offsets;
    }
  }
  return {};
}

bool Memory::ReadoutProtected() const {
  return options_[RdpOffset()] != profile_.RdpLevel0;
}

// A set bit protects on L1, a cleared bit on the other layouts. Bits without a place in the option
// bytes count as unprotected.
bool Memory::WrpBitProtected(uint32_t bit) const {
  if (bit >= profile_.WrpBits) return false;
  const std::vector<size_t> offsets = WrpByteOffsets();
  if (bit / 8 >= offsets.size()) return false;
  const bool set = (options_[offsets[bit / 8]] >> (bit % 8)) & 1;
  return profile_.Layout == OptionLayout::L1 ? set : !set;
}

void Memory::ResetOptions() {
  const uint8_t rdp = profile_.RdpLevel0;
  switch (profile_.Layout) {
    case OptionLayout::F1:
      // RDP, USER, DATA0, DATA1, WRP0-3 as value/complement half-words; USER and data erased.
      options_ = {rdp,  static_cast<uint8_t>(~rdp),
                  0xFF, 0x00,
                  0xFF, 0x00,
                  0xFF, 0x00,
                  0xFF, 0x00,
                  0xFF, 0x00,
                  0xFF, 0x00,
                  0xFF, 0x00};
      break;
    case OptionLayout::F2F4:
      std::fill(options_.begin(), options_.end(), 0xFF);
      options_[0] = 0xEF;  // USER: software watchdog, no reset on stop or standby
      options_[1] = rdp;
      break;
    case OptionLayout::L1:
      // Words of value half-word and complement half-word; erased option memory reads 0x00.
      std::fill(options_.begin(), options_.end(), 0x00);
      for (size_t word = 0; word + 4 <= options_.size(); word += 4) {
        options_[word + 2] = 0xFF;
        options_[word + 3] = 0xFF;
      }
      options_[0] = rdp;
      options_[2] = static_cast<uint8_t>(~rdp);
      break;
  }
}

// An F1 layout whose level-0 value is not 0xA5 gets 0xBB too. Where the layout stores a
// complement, it is rewritten along with the value.
void Memory::SetReadoutProtection(bool on) {
  // Level 1 is any value other than the level-0 one; the bootloader writes 0x00 on F1 parts and
  // 0xBB on the others.
  const uint8_t rdp =
      on ? (profile_.Layout == OptionLayout::F1 && profile_.RdpLevel0 == 0xA5 ? 0x00 : 0xBB)
         : profile_.RdpLevel0;
  switch (profile_.Layout) {
    case OptionLayout::F1:
      options_[0] = rdp;
      options_[1] = static_cast<uint8_t>(~rdp);
      break;
    case OptionLayout::F2F4:
      options_[1] = rdp;
      break;
    case OptionLayout::L1:
      options_[0] = rdp;
      options_[2] = static_cast<uint8_t>(~rdp);
      break;
  }
}

// Bytes beyond the given length stay erased, and that includes RDP: an empty write on an F1 part
// whose level-0 value is 0xA5 leaves 0xFF there, which ReadoutProtected reports as protected.
void Memory::WriteOptions(const uint8_t* data, uint32_t length) {
  length = std::min<uint32_t>(length, static_cast<uint32_t>(options_.size()));
  const uint8_t erased = profile_.Layout == OptionLayout::L1 ? 0x00 : 0xFF;
  std::fill(options_.begin(), options_.end(), erased);
  if (profile_.Layout == OptionLayout::F1) {
    // Each option is programmed as a half-word whose high byte the flash interface fills with
    // the complement of the value byte.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
      options_[i] = data[i];
      options_[i + 1] = static_cast<uint8_t>(~data[i]);
    }
  } else {
    std::copy(data, data + length, options_.begin());
  }
}

void Memory::SetWriteProtection(const std::vector<uint32_t>& protectedBits) {
  const std::vector<size_t> offsets = WrpByteOffsets();
  const bool l1 = profile_.Layout == OptionLayout::L1;
  std::vector<uint8_t> bytes(offsets.size(), l1 ? 0x00 : 0xFF);
  for (uint32_t bit : protectedBits) {
    if (bit >= profile_.WrpBits || bit / 8 >= bytes.size()) continue;  // codes are not checked
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (l1) {
      bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | mask);
    } else {
      bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] & ~mask);
    }
  }
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Bit 17 on L1 falls into the third byte, offset 12, as 0x02, with its complement 0xFD at
    // offset 14.
    options_[offsets[i]] = bytes[i];
    if (profile_.Layout == OptionLayout::F1)
      options_[offsets[i] + 1] = static_cast<uint8_t>(~bytes[i]);
    if (l1) options_[offsets[i] + 2] = static_cast<uint8_t>(~bytes[i]);
  }
}

// Turns the raw bits into a list of protected ones, since their meaning depends on the layout:
// 0xFFFFFFFE protects bit 0 alone on F1, but every bit except 0 on L1. Any WRP bits from 32 up end
// unprotected.
void Memory::SetWrpWord(uint32_t wrp) {
  const std::vector<size_t> offsets = WrpByteOffsets();
  std::vector<uint32_t> bits;
  const bool l1 = profile_.Layout == OptionLayout::L1;
  for (uint32_t bit = 0; bit < 32 && bit < profile_.WrpBits; ++bit) {
    const bool set = (wrp >> bit) & 1;
    if (set == l1) bits.push_back(bit);
  }
  SetWriteProtection(bits);
}

}  // namespace varnel::sim
