// The one formatter of the engine and the command line: fmt's format strings ("{}", "{:08X}"),
// checked against their arguments when the program is compiled, so a message and the values put
// into it cannot disagree at run time.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

namespace varnel::engine {

template <typename... Args>
std::string Format(fmt::format_string<Args...> format, Args&&... args) {
  return fmt::format(format, std::forward<Args>(args)...);
}

}  // namespace varnel::engine
