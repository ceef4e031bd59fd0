// EscapeControls: what varnel-loader prints of names and causes on a terminal.
#include "common/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace varnel {
namespace {

TEST(EscapeControls, ControlCharactersBecomeText) {
  struct Case {
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"", ""},
      {"plain name.hex", "plain name.hex"},
      {"red\x1b[31mname\x1b[0m", "red\\x1b[31mname\\x1b[0m"},
      {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
      {"over\rwrite", "over\\x0dwrite"},
      {"tab\tand bell\a", "tab\\x09and bell\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"crlf\r\n", "crlf\\x0d\n"},
      {"Cannot open the com port, the port may\nbe in use...",
       "Cannot open the com port, the port may\nbe in use..."},
      {"Prüfung µ \xe2\x80\x94 \x80\xff", "Prüfung µ \xe2\x80\x94 \x80\xff"},  // bytes >= 0x80 stay
      {" ~\\x1b", " ~\\x1b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.Text), c.Shown) << c.Shown;
  }
}

// Every byte value alone: the line break and the bytes 0x20-0x7E and 0x80-0xFF as they are, the
// other controls as \xNN with lowercase digits.
TEST(EscapeControls, EveryByteValue) {
  for (int value = 0; value < 256; ++value) {
    const std::string byte(1, static_cast<char>(value));
    const bool kept = value == '\n' || (value >= 0x20 && value != 0x7F);
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(value));
    EXPECT_EQ(EscapeControls(byte), kept ? byte : std::string(escaped)) << value;
  }
}

}  // namespace
}  // namespace varnel
