// The option language, described once: a row per command word and per option word, with the
// command that takes it, its value and the check of that value, its help line and what the
// completion offers for it. The parser, --help, the completion's test and the man page's test
// all read this table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel::engine {

// The values "-c" hands to the serial port.
struct ConnectionOptions {
  int PortNumber = 1;
  std::string PortPath;  // a --pn value naming a device path directly
  int BaudRate = 57600;
  int DataBits = 8;
  int Parity = 2;
  double StopBits = 1.0;
  int TimeoutMs = 5000;
  int EchoMode = 0;
  bool ControlLines = false;
  double WaitSeconds = 0;  // how long "-c" waits for its port to appear
  // A named reset sequence: the line changes that restart the device into its bootloader after
  // the open, and into its application after the run's last step.
  enum class ResetSequence { None, Dialog, Inverted };
  ResetSequence Reset = ResetSequence::None;
};

// What an option word's value is.
enum class ValueKind {
  None,      // the word stands alone ("--all", "--v", "--Hi")
  Number,    // decimal
  Hex,       // hexadecimal, an optional 0x
  Text,      // a word of a fixed set, or any text
  File,      // a file name
  MapName,   // a device map of Map/ (the word after "-i")
  Port,      // a port number, a device path or a network URL
  PageList,  // a count N, then N page numbers
  Keys,      // the key list of "--vals"
  Pair,      // two words ("--get --fn FILE")
};

struct WordRow {
  std::string_view Word;
  // For an option word, the command that takes it; "*" for words that every command accepts and
  // skips with their value. Empty for a command word.
  std::string_view Command;
  ValueKind Kind = ValueKind::None;
  std::string_view Value;  // the value's name in the help ("BAUD"); empty when there is none
  std::string_view Help;   // one or more lines, without the word itself
  // What the completion offers for the value: a list of words, or empty for the user's own.
  std::string_view Choices;
  // "-c" only: takes the value into the options; false when the value is not one the line can
  // be set to (the run then fails with "Bad parameter [VALUE].").
  bool (*Set)(ConnectionOptions& options, const std::string& value) = nullptr;
};

const std::vector<WordRow>& LanguageTable();

// The row of `option` under `command`, or of a word every command skips; null for none.
const WordRow* OptionRow(std::string_view command, std::string_view option);

// The option reference of --help, built from the table.
std::string OptionReference();

// The table as plain lines for scripts and tests: "COMMAND" for a command word, "COMMAND OPTION
// KIND" for each of its option words ("* --lcs text" for the words every command skips).
std::string LanguageListing();

}  // namespace varnel::engine
