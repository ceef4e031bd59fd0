// Number conversion of map values, as strtoul does it where unsigned long has 32 bits.
#include <cstdint>
#include <string_view>

#include "maps/device_map.h"

namespace varnel {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return 99;
}

}  // namespace

uint32_t StrToUl32(std::string_view text, int base) {
  if (base < 2 || base > 36) {
    return 0;
  }
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x" counts as a prefix only when a hexadecimal digit follows; otherwise the "0" is the value.
  if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16) {
    i += 2;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= base) {
      break;
    }
    if (!overflow) {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      overflow = value > UINT32_MAX;
    }
  }
  if (overflow) {
    return UINT32_MAX;
  }
  const auto result = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace varnel
