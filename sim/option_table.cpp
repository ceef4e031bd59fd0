// The option table of varnel-devsim: what each option does to the options, and its help rows.
#include "sim/option_table.h"

#include <cstdint>

#include "sim/option_values.h"

namespace varnel::sim::option_table {
namespace {

constexpr int kDeviceSection = 0;
constexpr int kTimingSection = 1;
constexpr int kFaultsSection = 2;
constexpr int kProgramSection = 3;

bool Bad(const std::string& name, const std::string& value, std::string& error) {
  error = "bad value '" + value + "' for " + name;
  return false;
}

// A hexadecimal value up to `max` into `out`.
template <uint64_t kMax, typename T>
bool HexInto(T& out, const char* name, const std::string& value, std::string& error) {
  uint64_t n = 0;
  if (!ParseHex(value, kMax, n)) return Bad(name, value, error);
  out = static_cast<T>(n);
  return true;
}

// A size with an optional K or M up to `max` into `out`; zero only when `zeroOk`.
template <uint64_t kMax, bool kZeroOk, typename T>
bool SizeInto(T& out, const char* name, const std::string& value, std::string& error) {
  uint64_t n = 0;
  if (!ParseSize(value, kMax, n) || (n == 0 && !kZeroOk)) return Bad(name, value, error);
  out = static_cast<T>(n);
  return true;
}

// A TCP port number 0-65535 (decimal) into `out`.
bool TcpPortInto(int32_t& out, const char* name, const std::string& value, std::string& error) {
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) > 65535) {
    return Bad(name, value, error);
  }
  out = static_cast<int32_t>(std::stoul(value));
  return true;
}

}  // namespace

const HelpSection kSections[] = {
    {"Device:", 23, nullptr},
    {"Timing (off by default):", 23, nullptr},
    {"Faults:", 32, "  (each may be given more than once)\n"},
    {"Program:", 23, nullptr},
};

const std::vector<OptionSpec> kOptions = {
    {"--pid",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       if (!HexInto<0xFFFF>(o.Device.ProductId, "--pid", v, e)) return false;
       if (FindProfile(o.Device.ProductId) != nullptr) return true;
       e = "unknown product id " + v;
       return false;
     },
     kDeviceSection,
     {{"--pid HEX", "product ID (default 414); known:"}}},
    {"--flash-size",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       return SizeInto<16u * 1024 * 1024, false>(o.Device.FlashSize, "--flash-size", v, e);
     },
     kDeviceSection,
     {{"--flash-size N[K|M]",
       "flash size (default: the product's, 512K for 414); the\n"
       "flash-size register of the lines that have one reads it in KB"}}},
    {"--page-size",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       return SizeInto<128 * 1024, false>(o.Device.PageSize, "--page-size", v, e);
     },
     kDeviceSection,
     {{"--page-size N[K]",
       "erase page size of a paged part (default: the product's, 2K for 414)"}}},
    {"--bl-version",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       uint8_t version = 0;
       if (!HexInto<0xFF>(version, "--bl-version", v, e)) return false;
       o.Device.Version = version;
       return true;
     },
     kDeviceSection,
     {{"--bl-version HEX", "bootloader version (default 22; 30 with --extended-erase)"}}},
    {"--extended-erase",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Device.ExtendedErase = true;
       return true;
     },
     kDeviceSection,
     {{"--extended-erase", "offer EXTENDED ERASE 0x44 instead of ERASE 0x43"}}},
    {"--ack75",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Device.Ack75 = true;
       return true;
     },
     kDeviceSection,
     {{"--ack75",
       "the 0x75 acknowledge variant (no complements or checksums,\n"
       "GET VERSION without first ACK, 0x71 write unprotect)"}}},
    {"--echo",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Device.Echo = EchoMode::Echo;
       return true;
     },
     kDeviceSection,
     {{"--echo", "the device expects every byte it sends echoed back by the host"}}},
    {"--listen",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Device.Echo = EchoMode::Listen;
       return true;
     },
     kDeviceSection,
     {{"--listen", "the line returns every byte the host sends"}}},
    {"--chatter",
     true,
     [](ProgramOptions& o, const std::string& v, std::string&) {
       o.Device.Chatter = UnescapeText(v);
       return true;
     },
     kDeviceSection,
     {{"--chatter TEXT",
       "send TEXT right after every reset, as an application's boot\n"
       "banner (\\r, \\n, \\xHH understood)"}}},
    {"--rdp",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Device.Rdp = true;
       return true;
     },
     kDeviceSection,
     {{"--rdp", "start readout protected"}}},
    {"--wrp",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       uint32_t wrp = 0;
       if (!HexInto<0xFFFFFFFF>(wrp, "--wrp", v, e)) return false;
       o.Device.Wrp = wrp;
       return true;
     },
     kDeviceSection,
     {{"--wrp HEX32", "start with these WRP bits (WRP0 in bits 0-7 ... WRP3 in 24-31)"}}},
    {"--uid",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       // 24 hexadecimal digits: the 12 bytes in the order READ MEMORY gives them.
       std::vector<uint8_t> id;
       for (std::size_t i = 0; v.size() == 24 && i < v.size(); i += 2) {
         uint8_t byte = 0;
         if (!HexInto<0xFF>(byte, "--uid", v.substr(i, 2), e)) break;
         id.push_back(byte);
       }
       if (id.size() != 12) return Bad("--uid", v, e);
       o.Device.UniqueId = id;
       return true;
     },
     kDeviceSection,
     {{"--uid HEX24",
       "the 96-bit unique device ID (24 hex digits) at the product\n"
       "line's address (F1: 0x1FFFF7E8)"}}},
    {"--baud",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       o.BaudOfLine = v == "line";
       if (o.BaudOfLine) return true;
       return SizeInto<100000000, false>(o.Baud, "--baud", v, e);
     },
     kTimingSection,
     {{"--baud N|line",
       "pace every byte as an 11-bit frame at N baud, both directions;\n"
       "'line': at the rate the host set on the pty, any rate"}}},
    {"--max-baud",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       return SizeInto<100000000, false>(o.MaxBaud, "--max-baud", v, e);
     },
     kTimingSection,
     {{"--max-baud N",
       "a device that cannot follow a line faster than N baud: above it\n"
       "every byte arrives garbled (0xFF), both directions"}}},
    {"--flash-timing",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Device.FlashTiming = true;
       return true;
     },
     kTimingSection,
     {{"--flash-timing",
       "52.5 us per half-word programmed; erase as the family takes\n"
       "it: F1-style pages 40 ms, mass erase 40 ms; F2/F4 sectors\n"
       "16K 250 ms, 64K 550 ms, 128K 1 s, mass erase 8 s per MB"}}},
    {"--latency-us",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       return SizeInto<10000000, true>(o.LatencyUs, "--latency-us", v, e);
     },
     kTimingSection,
     {{"--latency-us N", "added to every answer (one per turn), as a USB adapter does"}}},
    {"--fault",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       Fault f;
       if (!ParseFault(v, f, e)) return false;
       o.Device.Faults.push_back(f);
       return true;
     },
     kFaultsSection,
     {{"--fault nack:CODE:N[:A]",
       "NACK in place of answer A (1 = the ACK after the code) of\n"
       "the N-th command CODE (hex; 'init' = the activation 0x7F;\n"
       "N 'all' = every time it comes)"},
      {"--fault silence:CODE:N[:A]", "say nothing there instead"},
      {"--fault garbage:CODE:N[:A[:HEX]]", "send HEX (default DEAD) there instead"},
      {"--fault disconnect:N", "close the pty and end after N received bytes"}}},
    {"--corrupt-byte",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       uint32_t address = 0;
       if (!HexInto<0xFFFFFFFF>(address, "--corrupt-byte", v, e)) return false;
       o.Device.CorruptBytes.push_back(address);
       return true;
     },
     kFaultsSection,
     {{"--corrupt-byte HEXADDR", "that flash byte keeps a wrong value when programmed"}}},
    {"--rfc2217",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       o.Telnet = true;
       return TcpPortInto(o.NetworkPort, "--rfc2217", v, e);
     },
     kProgramSection,
     {{"--rfc2217 PORT", "serve on 127.0.0.1:PORT instead of a pty, as an RFC 2217 server"},
      {"", "(telnet com-port option: RTS and DTR reach the reset wiring);"},
      {"", "PORT 0 takes a free port; the first line is then rfc2217://127.0.0.1:N"}}},
    {"--tcp",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       o.Telnet = false;
       return TcpPortInto(o.NetworkPort, "--tcp", v, e);
     },
     kProgramSection,
     {{"--tcp PORT", "serve raw TCP on 127.0.0.1:PORT (socket://127.0.0.1:N)"}}},
    {"--link",
     true,
     [](ProgramOptions& o, const std::string& v, std::string&) {
       o.Link = v;
       return true;
     },
     kProgramSection,
     {{"--link PATH", "also make PATH a symbolic link to the pty slave"}}},
    {"--load",
     true,
     [](ProgramOptions& o, const std::string& v, std::string&) {
       o.Load = v;
       return true;
     },
     kProgramSection,
     {{"--load FILE", "load flash from a raw file at start (from the flash base)"}}},
    {"--dump",
     true,
     [](ProgramOptions& o, const std::string& v, std::string&) {
       o.Dump = v;
       return true;
     },
     kProgramSection,
     {{"--dump FILE", "write the whole flash, raw, when the program ends"}}},
    {"--dump-options",
     true,
     [](ProgramOptions& o, const std::string& v, std::string&) {
       o.DumpOptions = v;
       return true;
     },
     kProgramSection,
     {{"--dump-options FILE", "write the 16 option bytes at the option address when it ends"}}},
    {"--present-file",
     true,
     [](ProgramOptions& o, const std::string& v, std::string&) {
       o.PresentFile = v;
       return true;
     },
     kProgramSection,
     {{"--present-file FILE",
       "with --rfc2217: the presence line is on while FILE holds 1 (read every\n"
       "20 ms; a changed line is told to the host in NOTIFY-MODEMSTATE)"}}},
    {"--present-line",
     true,
     [](ProgramOptions& o, const std::string& v, std::string& e) {
       static const std::pair<const char*, uint8_t> kLines[] = {
           {"cts", 0x10}, {"dsr", 0x20}, {"ri", 0x40}, {"dcd", 0x80}};
       for (const auto& [name, bit] : kLines) {
         if (v == name) {
           o.PresentLine = bit;
           return true;
         }
       }
       return Bad("--present-line", v, e);
     },
     kProgramSection,
     {{"--present-line cts|dsr|dcd|ri", "the modem line --present-file switches (default cts)"}}},
    {"--trace",
     true,
     [](ProgramOptions& o, const std::string& v, std::string&) {
       o.Trace = v;
       return true;
     },
     kProgramSection,
     {{"--trace FILE",
       "log the wire: time, direction (H> host, D> device), bytes in hex,\n"
       "and '# command XX NAME' for each command code the bootloader takes"}}},
    {"--help",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Help = true;
       return true;
     },
     kProgramSection,
     {{"--help", "this text"}}},
    {"--version",
     false,
     [](ProgramOptions& o, const std::string&, std::string&) {
       o.Version = true;
       return true;
     },
     kProgramSection,
     {{"--version", "the program's version"}}},
};

const OptionSpec* FindOption(const std::string& name) {
  const std::string wanted = name == "-h" ? "--help" : name;
  for (const OptionSpec& option : kOptions) {
    if (wanted == option.Name) return &option;
  }
  return nullptr;
}

}  // namespace varnel::sim::option_table
