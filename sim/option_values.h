// The readers of varnel-devsim's option values (sim/options.cpp's table applies them).
#pragma once

#include <cstdint>
#include <string>

namespace varnel::sim {

// Hexadecimal with or without 0x, at most `max`.
bool ParseHex(const std::string& text, uint64_t max, uint64_t& value);
// Decimal with an optional K or M suffix (1024 and 1024*1024), at most `max`.
bool ParseSize(const std::string& text, uint64_t max, uint64_t& value);
// "\r", "\n", "\\" and "\xHH" in a text given on the command line.
std::string UnescapeText(const std::string& text);

}  // namespace varnel::sim
