// The values of varnel-devsim's options: numbers, texts with escapes, and the --fault grammar.
#include "sim/option_values.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "sim/options.h"

namespace varnel::sim {

// Hexadecimal with or without 0x.
bool ParseHex(const std::string& text, uint64_t max, uint64_t& value) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 16) return false;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  errno = 0;
  value = std::strtoull(t.c_str(), nullptr, 16);
  return errno == 0 && value <= max;
}

// Decimal with an optional K or M suffix (1024 and 1024*1024).
bool ParseSize(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty()) return false;
  std::string digits = text;
  uint64_t scale = 1;
  const char last = text.back();
  if (last == 'K' || last == 'k') scale = 1024;
  if (last == 'M' || last == 'm') scale = uint64_t{1024} * 1024;
  if (scale != 1) digits.pop_back();
  if (digits.empty() || digits.size() > 12) return false;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::strtoull(digits.c_str(), nullptr, 10) * scale;
  return value <= max;
}

// "\r", "\n", "\\" and "\xHH" in a text given on the command line.
std::string UnescapeText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    uint64_t v = 0;
    if (next == 'r') {
      out += '\r';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 'x' && i + 2 < text.size() && ParseHex(text.substr(i + 1, 2), 0xFF, v)) {
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

}  // namespace

bool ParseFault(const std::string& text, Fault& fault, std::string& error) {
  const std::vector<std::string> p = Split(text, ':');
  error = "bad --fault value '" + text + "'";
  if (p.empty()) return false;
  fault = Fault{};
  uint64_t v = 0;
  if (p[0] == "disconnect") {
    if (p.size() != 2 || !ParseSize(p[1], UINT64_MAX / 2, v)) return false;
    fault.Kind = FaultKind::Disconnect;
    fault.AfterBytes = v;
    return true;
  }
  if (p[0] == "nack") {
    fault.Kind = FaultKind::Nack;
  } else if (p[0] == "silence") {
    fault.Kind = FaultKind::Silence;
  } else if (p[0] == "garbage") {
    fault.Kind = FaultKind::Garbage;
  } else {
    return false;
  }
  const size_t maxParts = fault.Kind == FaultKind::Garbage ? 5 : 4;
  if (p.size() < 3 || p.size() > maxParts) return false;
  if (p[1] == "init") {
    fault.Code = kActivationByte;
  } else if (ParseHex(p[1], 0xFF, v)) {
    fault.Code = static_cast<uint8_t>(v);
  } else {
    return false;
  }
  if (p[2] == "all") {
    fault.Occurrence = kEveryOccurrence;
  } else if (!ParseSize(p[2], UINT32_MAX, v) || v == 0) {
    return false;
  } else {
    fault.Occurrence = static_cast<uint32_t>(v);
  }
  if (p.size() >= 4) {
    if (!ParseSize(p[3], UINT32_MAX, v) || v == 0) return false;
    fault.Answer = static_cast<uint32_t>(v);
  }
  if (p.size() == 5) {
    const std::string& hex = p[4];
    if (hex.empty() || hex.size() % 2 != 0) return false;
    fault.Garbage.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
      if (!ParseHex(hex.substr(i, 2), 0xFF, v)) return false;
      fault.Garbage.push_back(static_cast<uint8_t>(v));
    }
  }
  error.clear();
  return true;
}

}  // namespace varnel::sim
