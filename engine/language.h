// The option language, described once: a row per command word and per option word, with the
// command that takes it, how its value is taken and what is done with it, its help line and what
// the completion offers for it. The parser walks this table; --help, --list-words, the man page
// and the bash completion are built from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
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
  bool KeepControlLines = false;  // not from the words: RTS and DTR left as the port has them
  double WaitSeconds = 0;         // how long "-c" waits for its port to appear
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

// How the parser takes a word's value words: none, the next word (whatever it is), the next two,
// a count and that many words, or the keys and values up to the next command word.
enum class Takes { Nothing, One, Pair, Pages, Keys };
Takes TakesOf(ValueKind kind);

class StepBuilder;

struct KeyEntry {
  std::string Key;
  std::string Value;
};

// What a row does with its value words, one signature per way of taking them. A setter returns
// false to refuse: with the builder's refusal when it gave one, else "Bad parameter [VALUE].".
using SetNothing = bool (*)(StepBuilder& builder);
using SetOne = bool (*)(StepBuilder& builder, const std::string& value);
using SetPair = bool (*)(StepBuilder& builder, const std::string& first, const std::string& second);
using SetPages = bool (*)(StepBuilder& builder, const std::vector<std::string>& pages);
using SetKeys = bool (*)(StepBuilder& builder, const std::vector<KeyEntry>& keys);
// No setter: the word is passed over with its value words.
using Setter = std::variant<std::monostate, SetNothing, SetOne, SetPair, SetPages, SetKeys>;

// The count of a page list: at most `Most` pages, all of them words of the vector. `MassCode`:
// a count of -1 stands for the whole flash, with no page words (the setter gets none).
// `EndsAtCommand`: a command word where the count should be means no list at all.
struct PageRule {
  uint32_t Most = 0;
  bool MassCode = false;
  bool EndsAtCommand = false;
};

// What a command word does around its option rows.
struct CommandRules {
  void (*Begin)(StepBuilder& builder) = nullptr;  // before its first option word
  void (*End)(StepBuilder& builder) = nullptr;    // after its last
  // A word of another command, or one every command accepts: refused, or taken with its value
  // and handed to `Foreign` (none: passed over).
  bool RefusesForeign = false;
  SetOne Foreign = nullptr;
  // An option word that takes one value stands last, without it (none: no effect).
  void (*ValueMissing)(StepBuilder& builder) = nullptr;
  // The command does nothing without its option words: standing last, it is refused.
  bool NeedsOptions = false;
  // Every option word must have a value that is not a command word (else the option is named),
  // and the first fault is reported once all its words are read.
  bool Strict = false;
};

struct WordRow {
  std::string_view Word;
  // For an option word, the command that takes it; "*" for words that every command accepts and
  // skips with their value. Empty for a command word.
  std::string_view Command;
  ValueKind Kind = ValueKind::None;
  std::string_view Value;  // the value's name in the help ("BAUD"); empty when there is none
  std::string_view Help;   // one or more lines, without the word itself
  // What the completion offers for the value: a list of words (for a file, its extensions), or
  // empty for the user's own.
  std::string_view Choices;
  // What the row does with its value; its alternative must be the one of `TakesOf(Kind)`.
  Setter Set;
  // The first of these option words ends its command ("-e --all").
  bool EndsCommand = false;
  PageRule Pages;  // Kind PageList
  // Kind Pair: a first word that is a Keys row of the command continues as that row
  // ("-o --set --vals ...").
  bool FirstMayBeKeys = false;
  const CommandRules* Rules = nullptr;  // a command word's
  // "-c" only: takes the value into the options; false when the value is not one the line can
  // be set to (the run then fails with "Bad parameter [VALUE].").
  bool (*Connection)(ConnectionOptions& options, const std::string& value) = nullptr;
};

// Why a row cannot work as written (its setter takes its value another way than its kind says,
// a command without rules, a page list without a bound, ...); empty when it can.
std::string RowProblem(const WordRow& row);

const std::vector<WordRow>& LanguageTable();

// The row of `option` under `command`, or of a word every command skips; null for none.
const WordRow* OptionRow(std::string_view command, std::string_view option);
// The row of `option` under `command` itself; null for none.
const WordRow* OwnRow(std::string_view command, std::string_view option);
// The row of a command word; null for none.
const WordRow* CommandRow(std::string_view word);
// The row of "-c"'s `option` ("--pn", "--br", ...), for front ends that set one value of a
// checked plan's port; null for none.
const WordRow* ConnectionRow(std::string_view option);

// The option reference of --help, built from the table.
std::string OptionReference();

// The table as plain lines for scripts and tests: "COMMAND" for a command word, "COMMAND OPTION
// KIND" for each of its option words ("* --lcs text" for the words every command skips).
std::string LanguageListing();

}  // namespace varnel::engine
