// Text from outside the program (file names, map names, the causes the system or a device gives)
// made safe for a terminal: a name that holds an escape sequence must show as text, not recolour,
// move or clear the screen.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

// `text` with every control character written as "\xNN" (two lowercase hexadecimal digits): the
// bytes 0x00-0x1F and 0x7F, except the line break, which stays one. Every other byte, UTF-8
// sequences included, is kept as it is.
inline std::string EscapeControls(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace varnel
