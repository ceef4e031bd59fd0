// The table of the option language and what is built from it: the word tests, the values of "-c"
// and the option reference of --help.
#include "engine/language.h"

#include <algorithm>

#include "engine/loader.h"
#include "engine/port_wait.h"
#include "engine/run.h"
#include "link/network_port.h"
#include "link/serial_port.h"

namespace varnel {
namespace engine {
namespace {

constexpr uint32_t kLargestInt = 0x7FFFFFFF;
// Characters of 5 to 8 data bits: what termios and the Win32 driver can both set.
constexpr uint32_t kFewestDataBits = 5;
constexpr uint32_t kMostDataBits = 8;

// The values of "-c". A value that decides where the run goes or how the line is set must be
// what it claims to be: a line that refused it would leave the run on settings nobody asked for.
bool SetPort(ConnectionOptions& o, const std::string& value) {
  // A URL must name a network port this program can reach (rfc2217:// or socket://).
  if (LooksLikeUrl(value) && !ValidNetworkPortName(value)) return false;
  if (value.find('/') != std::string::npos) {
    o.PortPath = value;  // a device path named directly; the number stays as it was
    return true;
  }
  int device = 0;
  uint32_t number = 0;
  if (DevicePortNumber(value, device)) {
    number = static_cast<uint32_t>(device);
  } else if (!DecimalNumber(value, kHighestPortNumber, number) || number == 0) {
    return false;
  }
  o.PortNumber = static_cast<int>(number);
  o.PortPath.clear();
  return true;
}

bool SetBaud(ConnectionOptions& o, const std::string& value) {
  uint32_t number = 0;
  if (!DecimalNumber(value, kHighestBaudRate, number) || number < kLowestBaudRate) return false;
  o.BaudRate = static_cast<int>(number);
  return true;
}

bool SetWait(ConnectionOptions& o, const std::string& value) {
  return WaitSeconds(value, o.WaitSeconds);
}

bool SetDataBits(ConnectionOptions& o, const std::string& value) {
  uint32_t number = 0;
  if (!DecimalNumber(value, kMostDataBits, number) || number < kFewestDataBits) return false;
  o.DataBits = static_cast<int>(number);
  return true;
}

bool SetParity(ConnectionOptions& o, const std::string& value) {
  o.Parity = ParseParity(value);
  return true;
}

// The stop bits a line can have: 1, 1.5 or 2 (also written 1.0 and 2.0).
bool SetStopBits(ConnectionOptions& o, const std::string& value) {
  for (const char* form : {"1", "1.0", "1.5", "2", "2.0"}) {
    if (value == form) {
      o.StopBits = FloatValue(value);
      return true;
    }
  }
  return false;
}

bool SetTimeout(ConnectionOptions& o, const std::string& value) {
  uint32_t number = 0;
  if (!DecimalNumber(value, kLargestInt, number) || number == 0) return false;
  o.TimeoutMs = static_cast<int>(number);
  return true;
}

bool SetEcho(ConnectionOptions& o, const std::string& value) {
  o.EchoMode = ParseEchoMode(value);
  return true;
}

bool SetControlLines(ConnectionOptions& o, const std::string& value) {
  o.ControlLines = ParseOnOff(value);
  return true;
}

// "dialog": the wiring the dialog assumes (RTS to NRST, DTR to BOOT0), its lines raised at the
// open; "inverted": the same through an adapter whose modem lines are active low.
bool SetReset(ConnectionOptions& o, const std::string& value) {
  using R = ConnectionOptions::ResetSequence;
  if (value == "dialog") {
    o.Reset = R::Dialog;
    o.ControlLines = true;
  } else if (value == "inverted") {
    o.Reset = R::Inverted;
    o.ControlLines = false;
  } else if (value == "none") {
    o.Reset = R::None;
  } else {
    return false;
  }
  return true;
}

using K = ValueKind;

WordRow Cmd(std::string_view word, std::string_view value, std::string_view help) {
  return {word, "", K::None, value, help, "", nullptr};
}

WordRow Opt(std::string_view word, std::string_view command, ValueKind kind, std::string_view value,
            std::string_view help, std::string_view choices = "",
            bool (*set)(ConnectionOptions&, const std::string&) = nullptr) {
  return {word, command, kind, value, help, choices, set};
}

// "-s" is this system's own addition, and so are "--wait" of "-c" and the option words of "-s".
// "--Data0" and "--Data1" are written with capitals, in the word test and in "-o" alike.
const std::vector<WordRow> kRows = {
    Cmd("-c", "", "open the serial port"),
    Opt("--pn", "-c", K::Port, "N|PATH|URL",
        "port number 1-255 (COMn of --list-ports, also as\n"
        "\\\\.\\COMn), a device path (the same device whatever\n"
        "else is plugged in), or a network port:\n"
        "rfc2217://HOST:PORT (ser2net, device servers:\n"
        "settings, RTS and DTR travel along) or\n"
        "socket://HOST:PORT (raw TCP)",
        "", SetPort),
    Opt("--br", "-c", K::Number, "BAUD",
        "baud rate (57600): any rate from 1200 to 12000000\n"
        "that the driver sets within 3 %",
        "9600 19200 38400 57600 115200 230400 256000 460800 921600 1000000", SetBaud),
    Opt("--wait", "-c", K::Number, "S", "wait up to S seconds for the port to appear (0)", "",
        SetWait),
    Opt("--db", "-c", K::Number, "BITS", "data bits, 5 to 8 (8)", "5 6 7 8", SetDataBits),
    Opt("--pr", "-c", K::Text, "NONE|ODD|EVEN", "parity (EVEN; any other word is EVEN)",
        "NONE ODD EVEN", SetParity),
    Opt("--sb", "-c", K::Number, "STOP", "stop bits: 1, 1.5 or 2 (1)", "1 1.5 2", SetStopBits),
    Opt("--to", "-c", K::Number, "MS", "time-out in milliseconds once -i has activated (5000)", "",
        SetTimeout),
    Opt("--ec", "-c", K::Text, "OFF|ECHO|LISTEN",
        "echo: the device echoes, or the line returns what\nis sent (OFF)", "OFF ECHO LISTEN",
        SetEcho),
    Opt("--co", "-c", K::Text, "ON|OFF", "RTS and DTR raised when the port opens (OFF)", "ON OFF",
        SetControlLines),

    Opt("--reset", "-c", K::Text, "dialog|inverted|none",
        "a reset sequence: after the open, the dialog's line\n"
        "changes into the bootloader (RTS to NRST, DTR to\n"
        "BOOT0; inverted: both lines active low), and after\n"
        "the run's last command the restart into the\n"
        "application (none)",
        "dialog inverted none", SetReset),

    Cmd("-Rts", "", "drive RTS: each --Hi or --Lo, then a pause of 100 ms"),
    Opt("--Hi", "-Rts", K::None, "", "raise the line"),
    Opt("--Lo", "-Rts", K::None, "", "lower the line"),
    Cmd("-Dtr", "", "drive DTR: each --Hi or --Lo, then a pause of 100 ms"),
    Opt("--Hi", "-Dtr", K::None, "", "raise the line"),
    Opt("--Lo", "-Dtr", K::None, "", "lower the line"),

    Cmd("-i", "NAME", "load Map/NAME.STmap, activate and identify the bootloader"),

    Cmd("-F", "",
        "load the RAM flasher into the device; it does the run's\n"
        "later erase, download, verify (by CRC), compare and read"),
    Opt("--br", "-F", K::Number, "RATE", "the line rate to move to once it runs"),

    Cmd("-e", "", "erase; the first --all or --sec ends the command"),
    Opt("--all", "-e", K::None, "", "erase the whole flash"),
    Opt("--sec", "-e", K::PageList, "N S1 .. SN",
        "erase N pages (decimal numbers; N -1: mass erase)"),

    Cmd("-u", "", "read every page of the map (or one range) into a file"),
    Opt("--fn", "-u", K::File, "FILE", "the file to write (.hex, .s19, .bin)"),
    Opt("--a", "-u", K::Hex, "ADDR", "the start of one range to read (hexadecimal)"),
    Opt("--len", "-u", K::Number, "N", "its length in bytes (decimal, or hexadecimal after 0x)"),

    Cmd("-d", "", "download a firmware file into the map's pages"),
    Opt("--fn", "-d", K::File, "FILE", "the file to download (.hex, .s19, .bin)"),
    Opt("--a", "-d", K::Hex, "ADDR", "load address of a .bin file (hexadecimal)"),
    Opt("--v", "-d", K::None, "", "read every piece back and compare"),
    Opt("--o", "-d", K::None, "", "leave out blocks all 0xFF where the run erased"),

    Cmd("-Cmp", "", "compare the flash with a firmware file (reads only)"),
    Opt("--fn", "-Cmp", K::File, "FILE", "the file to compare (.hex, .s19, .bin)"),
    Opt("--a", "-Cmp", K::Hex, "ADDR", "load address of a .bin file (hexadecimal)"),

    Cmd("-o", "", "read or write the option bytes"),
    Opt("--get", "-o", K::Pair, "--fn FILE", "save the option bytes to FILE"),
    Opt("--set", "-o", K::Pair, "--fn FILE | --vals KEYS",
        "write them from FILE, or values (hexadecimal)\n"
        "under the keys below; keys not given keep the\n"
        "device's values"),
    Opt("--fn", "-o", K::File, "FILE", "the option-byte file (after --get or --set)"),
    Opt("--vals", "-o", K::Keys, "KEYS", "the keys and values that follow (after --set)"),
    Opt("--RDP", "-o", K::Hex, "X", "read protection byte"),
    Opt("--User", "-o", K::Hex, "X", "user byte"),
    Opt("--Data0", "-o", K::Hex, "X", "data byte 0"),
    Opt("--Data1", "-o", K::Hex, "X", "data byte 1"),
    Opt("--WRP0", "-o", K::Hex, "X", "write protection byte 0"),
    Opt("--WRP1", "-o", K::Hex, "X", "write protection byte 1"),
    Opt("--WRP2", "-o", K::Hex, "X", "write protection byte 2"),
    Opt("--WRP3", "-o", K::Hex, "X", "write protection byte 3"),

    Cmd("-p", "", "change read and write protection (the device restarts)"),
    Opt("--erp", "-p", K::None, "", "enable read protection"),
    Opt("--drp", "-p", K::None, "", "disable read protection (erases the whole flash)"),
    Opt("--ewp", "-p", K::PageList, "N S1 .. SN", "enable write protection of N sectors"),
    Opt("--dwp", "-p", K::None, "", "disable write protection"),

    Cmd("-r", "", "run code"),
    Opt("--a", "-r", K::Hex, "ADDR", "the address (default: the map's first page)"),

    Cmd("-s", "",
        "write a serial number and read it back; it must\n"
        "lie in pages this run's -e erased or -d wrote,\n"
        "and no later -e or -d may touch it"),
    Opt("--a", "-s", K::Hex, "ADDR", "where (hexadecimal)"),
    Opt("--val", "-s", K::Number, "N", "the number N"),
    Opt("--counter", "-s", K::File, "FILE",
        "the next number of a counter file (first line\n"
        "the next number, then numbers given back, one a\n"
        "line; a run that fails gives its number back)"),
    Opt("--new-number", "-s", K::None, "",
        "a fresh number for a board that holds one (the\n"
        "old one is void from then on)"),
    Opt("--fmt", "-s", K::Text, "u32le|u32be|ascii:W",
        "4 bytes little- or big-endian (u32le), or W\ndecimal digits zero-filled",
        "u32le u32be ascii:"),

    Cmd("-v", "", "does nothing"),
    Cmd("-?", "", "refused: Bad parameter"),

    Opt("--lcs", "*", K::Text, "V", "accepted with its value and ignored"),
    Opt("--s", "*", K::Text, "V", "accepted with its value and ignored"),
};

const std::vector<WordRow>& Table() {
  return kRows;
}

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

const WordRow* OptionRow(std::string_view command, std::string_view option) {
  const WordRow* any = nullptr;
  for (const WordRow& row : Table()) {
    if (row.Word != option || row.Command.empty()) continue;
    if (row.Command == command) return &row;
    if (row.Command == "*") any = &row;
  }
  return any;
}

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
      if (line.size() + 2 > kHelpColumn) line += "\n";
      line.resize(line.back() == '\n' ? line.size() + kHelpColumn : kHelpColumn, ' ');
      out += line;
      AppendHelp(out, option.Help, kHelpColumn);
    }
  }
  out += "  Every command also accepts and ignores --lcs V and --s V.\n";
  return out;
}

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

bool IsCommandWord(const std::string& word) {
  return std::any_of(engine::Table().begin(), engine::Table().end(),
                     [&](const engine::WordRow& r) { return r.Command.empty() && r.Word == word; });
}

bool IsOptionWord(const std::string& word) {
  return std::any_of(engine::Table().begin(), engine::Table().end(), [&](const engine::WordRow& r) {
    return !r.Command.empty() && r.Word == word;
  });
}

}  // namespace varnel
