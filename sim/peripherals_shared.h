// What the register models of peripherals.h share across their files: whether an address lies in
// a block, the text of an address or value in a fault, and the fastest system clock the part
// allows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace varnel::sim::registers {

inline std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

inline bool In(uint32_t address, uint32_t base, uint32_t size) {
  return address >= base && address - base < size;
}

inline constexpr uint32_t kMaxSysclkHz = 72000000;

}  // namespace varnel::sim::registers
