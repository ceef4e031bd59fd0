// The conversions of the option language's values.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/platform.h"
#include "engine/loader.h"
#include "engine/run.h"
#include "maps/device_map.h"

namespace varnel {

// Only the exact capital spellings match; any other word, empty or misspelt, falls through to 2,
// so the result cannot tell a bad word from a deliberate one.
int ParseParity(const std::string& word) {
  if (word == "NONE") return 0;
  if (word == "ODD") return 1;
  return 2;
}

int ParseEchoMode(const std::string& word) {
  if (word == "ECHO") return 1;
  if (word == "LISTEN") return 2;
  return 0;
}

bool ParseOnOff(const std::string& word) {
  return word == "ON";
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // Looks at the link itself, not its target, so a dangling link counts as existing, and so does a
  // folder. With the error code a failed lookup gives false instead of throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(platform::PathOf(path), error));
}

namespace engine {

int DecimalValue(const std::string& word) {
  // atoi: white space, a sign, digits; no digits give 0. Kept in int as atoi would.
  return static_cast<int>(std::strtol(word.c_str(), nullptr, 10));
}

double FloatValue(const std::string& word) {
  return std::strtod(word.c_str(), nullptr);
}

uint32_t HexValue(const std::string& word) {
  return StrToUl32(word, 16);
}

bool DecimalNumber(const std::string& word, uint32_t max, uint32_t& value) {
  if (word.empty()) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v is at most max before the next multiplication and 64 bits
    // cannot overflow. With max 255, "256" goes 2, 25, 256 and is refused; value is then left
    // untouched.
    if (v > max) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool DecimalNumber64(const std::string& word, uint64_t& value) {
  constexpr std::size_t kMostDigits = 20;  // the digits of the largest 64-bit number
  if (word.empty() || word.size() > kMostDigits) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// Range-checks in 32 bits before narrowing, so "1FF" is refused rather than cut to FF.
bool HexByte(const std::string& word, uint8_t& value) {
  uint32_t v = 0;
  if (!HexNumber(word, 0xFF, v)) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool HexNumber(const std::string& word, uint32_t max, uint32_t& value) {
  std::string_view digits = word;
  // A bare "0x" keeps its prefix and fails in the loop at the 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * 16 + d;
    if (v > max) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// Judged by spelling alone: "a/../b" is refused although it ends up inside, while "a..b" passes
// because whole components are compared.
bool StaysInFolder(const std::string& name) {
  const std::filesystem::path path(name);
  if (name.empty() || path.has_root_name() || path.has_root_directory()) return false;
  for (const std::filesystem::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace engine
}  // namespace varnel
