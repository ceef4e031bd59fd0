// What the counter file fuzz target checks for each input, shared with the unit test that replays
// the kept inputs. The input is the counter file's text up to the first NUL byte; each byte after
// it is one more step: an even byte takes a number, an odd one gives one back (one of the numbers
// this input took, chosen by the byte, else the byte's half). The text first gets one take.
// Whatever the text, a refused call leaves it as it was, and a number handed out is never one the
// text still lists as given back, nor one handed out before and not given back, nor one the
// counter will hand out again as a new number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/production.h"

namespace varnel::fuzz {

// The numbers of a counter text in the form TakeSerial and GiveBackSerial write it: decimal
// numbers without leading zeros, one a line, each line ended. False when it is not in that form.
inline bool ReadWrittenCounter(const std::string& text, uint64_t& next,
                               std::vector<uint64_t>& given) {
  std::vector<uint64_t> numbers;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos || end == at || (text[at] == '0' && end - at > 1)) return false;
    uint64_t n = 0;
    for (size_t i = at; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      const auto digit = static_cast<uint64_t>(text[i] - '0');
      if (n > (UINT64_MAX - digit) / 10) return false;
      n = n * 10 + digit;
    }
    numbers.push_back(n);
    at = end + 1;
  }
  if (numbers.empty()) return false;
  next = numbers.front();
  given.assign(numbers.begin() + 1, numbers.end());
  return true;
}

// Returns an empty string when all is well, else what went wrong.
inline std::string CheckCounter(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const auto* nul = static_cast<const char*>(std::memchr(bytes, 0, size));
  const size_t textSize = nul == nullptr ? size : static_cast<size_t>(nul - bytes);
  std::string text(bytes, textSize);
  std::vector<uint8_t> steps{0};
  if (nul != nullptr) steps.insert(steps.end(), data + textSize + 1, data + size);

  std::vector<uint64_t> out;  // taken by this input and not given back
  for (const uint8_t step : steps) {
    const std::string before = text;
    const bool take = step % 2 == 0;
    uint64_t number = out.empty() ? step / 2 : out[(step / 2) % out.size()];
    const bool done = take ? engine::TakeSerial(text, number).Fault == engine::CounterFault::None
                           : engine::GiveBackSerial(text, number);
    if (!done) {
      if (text != before) return "a refused call changed the text";
      continue;
    }
    uint64_t next = 0;
    std::vector<uint64_t> given;
    if (!ReadWrittenCounter(text, next, given)) return "the text written is not a counter's";
    if (!take) {
      out.erase(std::remove(out.begin(), out.end(), number), out.end());
      continue;
    }
    if (std::find(given.begin(), given.end(), number) != given.end()) {
      return "taken " + std::to_string(number) + ", still listed as given back";
    }
    if (std::find(out.begin(), out.end(), number) != out.end()) {
      return "taken " + std::to_string(number) + " a second time";
    }
    if (number >= next) {
      return "taken " + std::to_string(number) + ", to be handed out again from " +
             std::to_string(next);
    }
    out.push_back(number);
  }
  return {};
}

}  // namespace varnel::fuzz
