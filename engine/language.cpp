// The table of the option language: a row per word, with how its value is taken and the setter
// that takes it into the step being built (a function of engine/word_setters.cpp, or a lambda
// here for a one-line one).
#include "engine/language.h"

#include <algorithm>

#include "engine/loader.h"
#include "engine/step_builder.h"
#include "engine/word_setters.h"

namespace varnel {
namespace engine {
namespace {

namespace set = setters;
using K = ValueKind;

WordRow Cmd(std::string_view word, std::string_view value, std::string_view help,
            const CommandRules& rules, Setter setter = {}) {
  WordRow row;
  row.Word = word;
  row.Kind = value.empty() ? K::None : K::MapName;
  row.Value = value;
  row.Help = help;
  row.Set = setter;
  row.Rules = &rules;
  return row;
}

WordRow Opt(std::string_view word, std::string_view command, ValueKind kind, std::string_view value,
            std::string_view help, Setter setter = {}, std::string_view choices = "") {
  WordRow row;
  row.Word = word;
  row.Command = command;
  row.Kind = kind;
  row.Value = value;
  row.Help = help;
  row.Choices = choices;
  row.Set = setter;
  return row;
}

// A value of "-c": into the port settings by `connection`.
WordRow Conn(std::string_view word, ValueKind kind, std::string_view value, std::string_view help,
             bool (*connection)(ConnectionOptions&, const std::string&),
             std::string_view choices = "") {
  WordRow row = Opt(word, "-c", kind, value, help, set::ConnectionValue, choices);
  row.Connection = connection;
  return row;
}

// An option word that ends its command once it has done its work.
WordRow Ending(WordRow row) {
  row.EndsCommand = true;
  return row;
}

WordRow Pages(WordRow row, PageRule rule) {
  row.Pages = rule;
  return row;
}

WordRow MayBeKeys(WordRow row) {
  row.FirstMayBeKeys = true;
  return row;
}

// "-s" is this system's own addition, and so are "--wait" of "-c" and the option words of "-s".
// "--Data0" and "--Data1" are written with capitals, in the word test and in "-o" alike.
const std::vector<WordRow> kRows = {
    Cmd("-c", "", "open the serial port", set::kConnect),
    Conn("--pn", K::Port, "N|PATH|URL",
         "port number 1-255 (COMn of --list-ports, also as\n"
         "\\\\.\\COMn), a device path (the same device whatever\n"
         "else is plugged in), or a network port:\n"
         "rfc2217://HOST:PORT (ser2net, device servers:\n"
         "settings, RTS and DTR travel along) or\n"
         "socket://HOST:PORT (raw TCP)",
         set::Port),
    Conn("--br", K::Number, "BAUD",
         "baud rate (57600): any rate from 1200 to 12000000\n"
         "that the driver sets within 3 %",
         set::Baud, "9600 19200 38400 57600 115200 230400 256000 460800 921600 1000000"),
    Conn("--wait", K::Number, "S", "wait up to S seconds for the port to appear (0)", set::Wait),
    Conn("--db", K::Number, "BITS", "data bits, 5 to 8 (8)", set::DataBits, "5 6 7 8"),
    Conn("--pr", K::Text, "NONE|ODD|EVEN", "parity (EVEN; any other word is EVEN)", set::Parity,
         "NONE ODD EVEN"),
    Conn("--sb", K::Number, "STOP", "stop bits: 1, 1.5 or 2 (1)", set::StopBits, "1 1.5 2"),
    Conn("--to", K::Number, "MS", "time-out in milliseconds once -i has activated (5000)",
         set::Timeout),
    Conn("--ec", K::Text, "OFF|ECHO|LISTEN",
         "echo: the device echoes, or the line returns what\nis sent (OFF)", set::Echo,
         "OFF ECHO LISTEN"),
    Conn("--co", K::Text, "ON|OFF", "RTS and DTR raised when the port opens (OFF)",
         set::ControlLines, "ON OFF"),
    Conn("--reset", K::Text, "dialog|inverted|none",
         "a reset sequence: after the open, the dialog's line\n"
         "changes into the bootloader (RTS to NRST, DTR to\n"
         "BOOT0; inverted: both lines active low), and after\n"
         "the run's last command the restart into the\n"
         "application (none)",
         set::Reset, "dialog inverted none"),

    Cmd("-Rts", "", "drive RTS: each --Hi or --Lo, then a pause of 100 ms", set::kLines),
    Opt("--Hi", "-Rts", K::None, "", "raise the line", set::LineHigh),
    Opt("--Lo", "-Rts", K::None, "", "lower the line", set::LineLow),
    Cmd("-Dtr", "", "drive DTR: each --Hi or --Lo, then a pause of 100 ms", set::kLines),
    Opt("--Hi", "-Dtr", K::None, "", "raise the line", set::LineHigh),
    Opt("--Lo", "-Dtr", K::None, "", "lower the line", set::LineLow),

    Cmd("-i", "NAME", "load Map/NAME.STmap, activate and identify the bootloader", set::kIdentify,
        set::Identify),

    Cmd("-F", "",
        "load the RAM flasher into the device; it does the run's\n"
        "later erase, download, verify (by CRC), compare and read",
        set::kFlasher),
    Opt("--br", "-F", K::Number, "RATE", "the line rate to move to once it runs", set::FlasherRate),

    Cmd("-e", "", "erase; the first --all or --sec ends the command", set::kErase),
    Ending(Opt("--all", "-e", K::None, "", "erase the whole flash", set::EraseAll)),
    Ending(Pages(Opt("--sec", "-e", K::PageList, "N S1 .. SN",
                     "erase N pages (decimal numbers; N -1: mass erase)", set::ErasePages),
                 {0xFFFE, true, false})),

    Cmd("-u", "", "read every page of the map (or one range) into a file", set::kUpload),
    Opt("--fn", "-u", K::File, "FILE", "the file to write (.hex, .s19, .bin)", set::UploadFile),
    Opt("--a", "-u", K::Hex, "ADDR", "the start of one range to read (hexadecimal)",
        set::UploadAddress),
    Opt("--len", "-u", K::Number, "N", "its length in bytes (decimal, or hexadecimal after 0x)",
        set::UploadLength),

    Cmd("-d", "", "download a firmware file into the map's pages", set::kDownload),
    Opt("--fn", "-d", K::File, "FILE", "the file to download (.hex, .s19, .bin)", set::DownloadFile,
        ".hex .s19 .bin"),
    Opt("--a", "-d", K::Hex, "ADDR", "load address of a .bin file (hexadecimal)",
        set::DownloadAddress),
    Opt("--v", "-d", K::None, "", "read every piece back and compare", set::DownloadVerify),
    Opt("--o", "-d", K::None, "", "leave out blocks all 0xFF where the run erased",
        set::DownloadSkipBlank),

    Cmd("-Cmp", "", "compare the flash with a firmware file (reads only)", set::kCompare),
    Opt("--fn", "-Cmp", K::File, "FILE", "the file to compare (.hex, .s19, .bin)", set::CompareFile,
        ".hex .s19 .bin"),
    Opt("--a", "-Cmp", K::Hex, "ADDR", "load address of a .bin file (hexadecimal)",
        set::CompareAddress),

    // Only "--get" and "--set" act; every other word of "-o" standing alone is passed over with
    // one value, and "--vals" reads its keys only after "--set".
    Cmd("-o", "", "read or write the option bytes", set::kOptionBytes),
    Opt("--get", "-o", K::Pair, "--fn FILE", "save the option bytes to FILE", set::OptionGet),
    MayBeKeys(Opt("--set", "-o", K::Pair, "--fn FILE | --vals KEYS",
                  "write them from FILE, or values (hexadecimal)\n"
                  "under the keys below; keys not given keep the\n"
                  "device's values",
                  set::OptionSet)),
    Opt("--fn", "-o", K::File, "FILE", "the option-byte file (after --get or --set)"),
    Opt("--vals", "-o", K::Keys, "KEYS", "the keys and values that follow (after --set)",
        set::OptionValues),
    Opt("--RDP", "-o", K::Hex, "X", "read protection byte"),
    Opt("--User", "-o", K::Hex, "X", "user byte"),
    Opt("--Data0", "-o", K::Hex, "X", "data byte 0"),
    Opt("--Data1", "-o", K::Hex, "X", "data byte 1"),
    Opt("--WRP0", "-o", K::Hex, "X", "write protection byte 0"),
    Opt("--WRP1", "-o", K::Hex, "X", "write protection byte 1"),
    Opt("--WRP2", "-o", K::Hex, "X", "write protection byte 2"),
    Opt("--WRP3", "-o", K::Hex, "X", "write protection byte 3"),

    Cmd("-p", "", "change read and write protection (the device restarts)", set::kProtect),
    Opt("--erp", "-p", K::None, "", "enable read protection", set::EnableRead),
    Opt("--drp", "-p", K::None, "", "disable read protection (erases the whole flash)",
        set::DisableRead),
    Pages(Opt("--ewp", "-p", K::PageList, "N S1 .. SN", "enable write protection of N sectors",
              set::EnableWrite),
          {255, false, true}),
    Opt("--dwp", "-p", K::None, "", "disable write protection", set::DisableWrite),

    Cmd("-r", "", "run code", set::kGo),
    Opt("--a", "-r", K::Hex, "ADDR", "the address (default: the map's first page)", set::GoAddress),

    Cmd("-s", "",
        "write a serial number and read it back; it must\n"
        "lie in pages this run's -e erased or -d wrote,\n"
        "and no later -e or -d may touch it",
        set::kStamp),
    Opt("--a", "-s", K::Hex, "ADDR", "where (hexadecimal)", set::StampAddress),
    Opt("--val", "-s", K::Number, "N", "the number N", set::StampValue),
    Opt("--counter", "-s", K::File, "FILE",
        "the next number of a counter file (first line\n"
        "the next number, then numbers given back, one a\n"
        "line; a run that fails gives its number back)",
        set::StampCounter),
    Opt("--new-number", "-s", K::None, "",
        "a fresh number for a board that holds one (the\n"
        "old one is void from then on)",
        set::StampNewNumber),
    Opt("--fmt", "-s", K::Text, "u32le|u32be|ascii:W",
        "4 bytes little- or big-endian (u32le), or W\ndecimal digits zero-filled", set::StampFormat,
        "u32le u32be ascii:"),

    Cmd("-v", "", "does nothing", set::kAlone),
    Cmd("-?", "", "refused: Bad parameter", set::kAlone, set::Refused),

    Opt("--lcs", "*", K::Text, "V", "accepted with its value and ignored"),
    Opt("--s", "*", K::Text, "V", "accepted with its value and ignored"),
};

// kRows is built during static initialisation. Code that runs in another source file's static
// initialisers must not rely on it, since the order between source files is not fixed.
const std::vector<WordRow>& Table() {
  return kRows;
}

// The words LanguageListing prints after an option; whoever reads that listing sees a change made
// here.
const char* KindName(ValueKind kind) {
  switch (kind) {
    case K::None:
      return "none";
    case K::Number:
      return "number";
    case K::Hex:
      return "hex";
    case K::Text:
      return "text";
    case K::File:
      return "file";
    case K::MapName:
      return "map";
    case K::Port:
      return "port";
    case K::PageList:
      return "pages";
    case K::Keys:
      return "keys";
    case K::Pair:
      return "pair";
  }
  return "none";
}

// Appends `help` with every line after the first indented to `indent` columns.
void AppendHelp(std::string& out, std::string_view help, std::size_t indent) {
  // The caller has already brought `out` to the help column, so the first line gets no indent. A
  // final line break is added below, so help texts in the table carry none at their end.
  for (char c : help) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  out += '\n';
}

}  // namespace

const std::vector<WordRow>& LanguageTable() {
  return Table();
}

// Looks up an option as used with one command. The command matters because a word can occur
// several times: "--fn" has rows under "-u", "-d", "-Cmp" and "-o". The result points into the
// table and stays valid while the program runs; it is null when the command does not have the
// option, as for "-e" with "--fn".
const WordRow* OptionRow(std::string_view command, std::string_view option) {
  const WordRow* any = nullptr;
  for (const WordRow& row : Table()) {
    if (row.Word != option || row.Command.empty()) continue;
    if (row.Command == command) return &row;
    // Remembered but not returned yet, so that a command's own row wins wherever it stands. "-e"
    // with "--lcs" ends up here.
    if (row.Command == "*") any = &row;
  }
  return any;
}

const WordRow* OwnRow(std::string_view command, std::string_view option) {
  for (const WordRow& row : Table()) {
    if (row.Word == option && row.Command == command && !command.empty()) return &row;
  }
  return nullptr;
}

const WordRow* CommandRow(std::string_view word) {
  for (const WordRow& row : Table()) {
    if (row.Word == word && row.Command.empty()) return &row;
  }
  return nullptr;
}

const WordRow* ConnectionRow(std::string_view option) {
  return OwnRow("-c", option);
}

Takes TakesOf(ValueKind kind) {
  switch (kind) {
    case K::None:
      return Takes::Nothing;
    case K::PageList:
      return Takes::Pages;
    case K::Keys:
      return Takes::Keys;
    case K::Pair:
      return Takes::Pair;
    case K::Number:
    case K::Hex:
    case K::Text:
    case K::File:
    case K::MapName:
    case K::Port:
      return Takes::One;
  }
  return Takes::One;
}

namespace {

const char* TakesName(std::size_t setterIndex) {
  constexpr const char* kNames[] = {"no setter", "nothing",     "one value",
                                    "a pair",    "a page list", "keys"};
  return setterIndex < std::size(kNames) ? kNames[setterIndex] : "?";
}

std::string OptionRowProblem(const WordRow& row) {
  const std::string word(row.Word);
  if (row.Rules != nullptr) return word + ": an option word with the rules of a command";
  if (row.Command != "*" && CommandRow(row.Command) == nullptr) {
    return word + ": no command " + std::string(row.Command);
  }
  if ((row.Command == "-c") != (row.Connection != nullptr)) {
    return word + ": a value of -c and only those set the port";
  }
  const Takes takes = TakesOf(row.Kind);
  if (row.Kind == K::PageList && row.Pages.Most == 0) return word + ": a page list without a bound";
  if (row.FirstMayBeKeys && takes != Takes::Pair) return word + ": keys after a word not a pair";
  // Only a word that takes one value may stand without a setter: it is passed over.
  if (row.Set.index() == 0 && takes != Takes::One) {
    return word + ": takes " + TakesName(static_cast<std::size_t>(takes) + 1) + " and sets nothing";
  }
  return "";
}

}  // namespace

std::string RowProblem(const WordRow& row) {
  const std::string word(row.Word);
  if (row.Word.empty()) return "a row without a word";
  const std::size_t expected = static_cast<std::size_t>(TakesOf(row.Kind)) + 1;
  if (row.Set.index() != 0 && row.Set.index() != expected) {
    return word + ": its setter takes " + TakesName(row.Set.index()) + ", its kind " +
           TakesName(expected);
  }
  if (!row.Command.empty()) return OptionRowProblem(row);
  if (row.Rules == nullptr) return word + ": a command word without its rules";
  const Takes takes = TakesOf(row.Kind);
  if (takes != Takes::Nothing && takes != Takes::One) return word + ": a command takes one value";
  if (takes == Takes::One && row.Set.index() == 0) return word + ": its value goes nowhere";
  return "";
}

// Goes through the table once for the commands and once more under each of them for its options,
// so an option is printed below its command even if its row stands elsewhere.
std::string OptionReference() {
  std::string out;
  for (const WordRow& command : Table()) {
    if (!command.Command.empty()) continue;
    // Texts built by appending: GCC 12 at -O3 reports a false -Wrestrict for a literal plus a
    // temporary string.
    std::string head = "  ";
    head += command.Word;
    if (!command.Value.empty()) {
      head += ' ';
      head += command.Value;
    }
    // Pads to column 12, where the help begins, and keeps at least one space after a longer head:
    // "  -c" grows from 4 to 12 characters.
    head.resize(std::max<std::size_t>(head.size() + 1, 12), ' ');
    out += head;
    AppendHelp(out, command.Help, 12);
    for (const WordRow& option : Table()) {
      if (option.Command != command.Word) continue;
      // The word and its value in a column of their own; a long one has its help below it.
      constexpr std::size_t kHelpColumn = 26;
      std::string line = "      ";
      line += option.Word;
      if (!option.Value.empty()) {
        line += ' ';
        line += option.Value;
      }
      // Two spaces must fit before the help. "--pr NONE|ODD|EVEN" makes 24 characters with its
      // indent and just fits into 26; "--ec OFF|ECHO|LISTEN" makes 26 and moves its help to the
      // next line.
      if (line.size() + 2 > kHelpColumn) line += "\n";
      // After a line break the 26 spaces are added to the full length, so they all land on the new
      // line; otherwise the line is filled up to column 26.
      line.resize(line.back() == '\n' ? line.size() + kHelpColumn : kHelpColumn, ' ');
      out += line;
      AppendHelp(out, option.Help, kHelpColumn);
    }
  }
  // The "*" rows match no command in the loops above, so this sentence stands for them. It is
  // written by hand and must be changed together with those rows.
  out += "  Every command also accepts and ignores --lcs V and --s V.\n";
  return out;
}

// Gives one line a row: a command as its word alone, an option as command, word and kind, such as
// "-c --pn port" or "* --lcs text".
std::string LanguageListing() {
  std::string out;
  for (const WordRow& row : Table()) {
    if (!row.Command.empty()) {
      out += row.Command;
      out += ' ';
    }
    out += row.Word;
    if (!row.Command.empty()) {
      out += ' ';
      out += KindName(row.Kind);
    }
    out += '\n';
  }
  return out;
}

}  // namespace engine

// The comparison is exact and minds capitals: "-Rts" is a command word and "-rts" is not. "-?"
// counts as one too, though its help says it is refused.
bool IsCommandWord(const std::string& word) {
  return std::any_of(engine::Table().begin(), engine::Table().end(),
                     [&](const engine::WordRow& r) { return r.Command.empty() && r.Word == word; });
}

// Tells that some command has this option, not that the current one does: "--sec" passes whatever
// the command. OptionRow answers the narrower question.
bool IsOptionWord(const std::string& word) {
  return std::any_of(engine::Table().begin(), engine::Table().end(), [&](const engine::WordRow& r) {
    return !r.Command.empty() && r.Word == word;
  });
}

}  // namespace varnel
