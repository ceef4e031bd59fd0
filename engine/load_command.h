// The dialog's command vector: the one place its 30 words are written. The dialog runs it; tests,
// benchmarks and scripts take it from here (varnel-loader --load-words PORT FILE prints it).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace varnel {

inline constexpr const char* kTargetName = "STM32_High-density_512K";
inline constexpr std::size_t kLoadWordCount = 30;

// The dialog's 30 words for a port text and a file text; word 0 is the program name "load".
std::vector<std::string> BuildLoadCommand(const std::string& portText, const std::string& fileText);

}  // namespace varnel
