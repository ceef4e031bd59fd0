// Option parsing for varnel-devsim.
#include "sim/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace varnel::sim {
namespace {

// Hexadecimal with or without 0x.
bool ParseHex(const std::string& text, uint64_t max, uint64_t& value) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 16) return false;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  errno = 0;
  value = std::strtoull(t.c_str(), nullptr, 16);
  return errno == 0 && value <= max;
}

// Decimal with an optional K or M suffix (1024 and 1024*1024).
bool ParseSize(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty()) return false;
  std::string digits = text;
  uint64_t scale = 1;
  const char last = text.back();
  if (last == 'K' || last == 'k') scale = 1024;
  if (last == 'M' || last == 'm') scale = 1024 * 1024;
  if (scale != 1) digits.pop_back();
  if (digits.empty() || digits.size() > 12) return false;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::strtoull(digits.c_str(), nullptr, 10) * scale;
  return value <= max;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

}  // namespace

bool ParseFault(const std::string& text, Fault& fault, std::string& error) {
  const std::vector<std::string> p = Split(text, ':');
  error = "bad --fault value '" + text + "'";
  if (p.empty()) return false;
  fault = Fault{};
  uint64_t v = 0;
  if (p[0] == "disconnect") {
    if (p.size() != 2 || !ParseSize(p[1], UINT64_MAX / 2, v)) return false;
    fault.kind = Fault::Kind::Disconnect;
    fault.after_bytes = v;
    return true;
  }
  if (p[0] == "nack") {
    fault.kind = Fault::Kind::Nack;
  } else if (p[0] == "silence") {
    fault.kind = Fault::Kind::Silence;
  } else if (p[0] == "garbage") {
    fault.kind = Fault::Kind::Garbage;
  } else {
    return false;
  }
  const size_t max_parts = fault.kind == Fault::Kind::Garbage ? 5 : 4;
  if (p.size() < 3 || p.size() > max_parts) return false;
  if (p[1] == "init") {
    fault.code = kActivationByte;
  } else if (ParseHex(p[1], 0xFF, v)) {
    fault.code = static_cast<uint8_t>(v);
  } else {
    return false;
  }
  if (!ParseSize(p[2], UINT32_MAX, v) || v == 0) return false;
  fault.occurrence = static_cast<uint32_t>(v);
  if (p.size() >= 4) {
    if (!ParseSize(p[3], UINT32_MAX, v) || v == 0) return false;
    fault.answer = static_cast<uint32_t>(v);
  }
  if (p.size() == 5) {
    const std::string& hex = p[4];
    if (hex.empty() || hex.size() % 2 != 0) return false;
    fault.garbage.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
      if (!ParseHex(hex.substr(i, 2), 0xFF, v)) return false;
      fault.garbage.push_back(static_cast<uint8_t>(v));
    }
  }
  error.clear();
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, ProgramOptions& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0;
    auto bad = [&]() {
      error = "bad value '" + v + "' for " + a;
      return false;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--extended-erase") {
      o.device.extended_erase = true;
    } else if (a == "--ack75") {
      o.device.ack75 = true;
    } else if (a == "--echo") {
      o.device.echo = EchoMode::Echo;
    } else if (a == "--listen") {
      o.device.echo = EchoMode::Listen;
    } else if (a == "--flash-timing") {
      o.device.flash_timing = true;
    } else if (a == "--rdp") {
      o.device.rdp = true;
    } else if (a == "--pid") {
      if (!value(v)) return false;
      if (!ParseHex(v, 0xFFFF, n)) return bad();
      o.device.product_id = static_cast<uint16_t>(n);
      if (!FindProfile(o.device.product_id)) {
        error = "unknown product id " + v;
        return false;
      }
    } else if (a == "--flash-size") {
      if (!value(v)) return false;
      if (!ParseSize(v, 16u * 1024 * 1024, n) || n == 0) return bad();
      o.device.flash_size = static_cast<uint32_t>(n);
    } else if (a == "--page-size") {
      if (!value(v)) return false;
      if (!ParseSize(v, 128 * 1024, n) || n == 0) return bad();
      o.device.page_size = static_cast<uint32_t>(n);
    } else if (a == "--bl-version") {
      if (!value(v)) return false;
      if (!ParseHex(v, 0xFF, n)) return bad();
      o.device.version = static_cast<uint8_t>(n);
    } else if (a == "--wrp") {
      if (!value(v)) return false;
      if (!ParseHex(v, 0xFFFFFFFF, n)) return bad();
      o.device.wrp = static_cast<uint32_t>(n);
    } else if (a == "--corrupt-byte") {
      if (!value(v)) return false;
      if (!ParseHex(v, 0xFFFFFFFF, n)) return bad();
      o.device.corrupt_bytes.push_back(static_cast<uint32_t>(n));
    } else if (a == "--fault") {
      if (!value(v)) return false;
      Fault f;
      if (!ParseFault(v, f, error)) return false;
      o.device.faults.push_back(f);
    } else if (a == "--baud") {
      if (!value(v)) return false;
      if (!ParseSize(v, 100000000, n) || n == 0) return bad();
      o.baud = static_cast<uint32_t>(n);
    } else if (a == "--latency-us") {
      if (!value(v)) return false;
      if (!ParseSize(v, 10000000, n)) return bad();
      o.latency_us = n;
    } else if (a == "--link") {
      if (!value(o.link)) return false;
    } else if (a == "--load") {
      if (!value(o.load)) return false;
    } else if (a == "--dump") {
      if (!value(o.dump)) return false;
    } else if (a == "--dump-options") {
      if (!value(o.dump_options)) return false;
    } else if (a == "--trace") {
      if (!value(o.trace)) return false;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  const Profile* p = FindProfile(o.device.product_id);
  if (o.device.page_size != 0 && !p->sectors.empty()) {
    error = "--page-size does not apply to a controller with sectors";
    return false;
  }
  const uint32_t flash = o.device.flash_size ? o.device.flash_size : p->flash_size;
  const uint32_t page = o.device.page_size ? o.device.page_size : p->page_size;
  if (p->sectors.empty() && flash % page != 0) {
    error = "the flash size must be a whole number of pages";
    return false;
  }
  return true;
}

std::string HelpText() {
  std::ostringstream s;
  s << "Usage: varnel-devsim [options]\n"
       "A simulated Varnel device: the controller's USART bootloader on a pseudo-terminal.\n"
       "The first line of standard output is the pty's slave path. SIGTERM or SIGINT ends it\n"
       "(exit 0) after writing the dumps. SIGUSR1 resets the device into its bootloader (a pty\n"
       "cannot carry RTS and DTR, so the program starts in the bootloader).\n"
       "\n"
       "Device:\n"
       "  --pid HEX            product ID (default 414); known:";
  for (uint16_t id : KnownProductIds()) s << ' ' << std::hex << id << std::dec;
  s << "\n"
       "  --flash-size N[K|M]  flash size (default: the product's, 512K for 414); the\n"
       "                       flash-size register of the lines that have one reads it in KB\n"
       "  --page-size N[K]     erase page size of a paged part (default: the product's, 2K for "
       "414)\n"
       "  --bl-version HEX     bootloader version (default 22; 30 with --extended-erase)\n"
       "  --extended-erase     offer EXTENDED ERASE 0x44 instead of ERASE 0x43\n"
       "  --ack75              the 0x75 acknowledge variant (no complements or checksums,\n"
       "                       GET VERSION without first ACK, 0x71 write unprotect)\n"
       "  --echo               the device expects every byte it sends echoed back by the host\n"
       "  --listen             the line returns every byte the host sends\n"
       "  --rdp                start readout protected\n"
       "  --wrp HEX32          start with these WRP bits (WRP0 in bits 0-7 ... WRP3 in 24-31)\n"
       "\n"
       "Timing (off by default):\n"
       "  --baud N             pace every byte as an 11-bit frame at N baud, both directions\n"
       "  --flash-timing       52.5 us per half-word programmed; erase as the family takes\n"
       "                       it: F1-style pages 40 ms, mass erase 40 ms; F2/F4 sectors\n"
       "                       16K 250 ms, 64K 550 ms, 128K 1 s, mass erase 8 s per MB\n"
       "  --latency-us N       added to every answer (one per turn), as a USB adapter does\n"
       "\n"
       "Faults:\n"
       "  --fault nack:CODE:N[:A]       NACK in place of answer A (1 = the ACK after the code) of\n"
       "                                the N-th command CODE (hex; 'init' = the activation 0x7F)\n"
       "  --fault silence:CODE:N[:A]    say nothing there instead\n"
       "  --fault garbage:CODE:N[:A[:HEX]]  send HEX (default DEAD) there instead\n"
       "  --fault disconnect:N          close the pty and end after N received bytes\n"
       "  --corrupt-byte HEXADDR        that flash byte keeps a wrong value when programmed\n"
       "  (each may be given more than once)\n"
       "\n"
       "Program:\n"
       "  --link PATH          also make PATH a symbolic link to the pty slave\n"
       "  --load FILE          load flash from a raw file at start (from the flash base)\n"
       "  --dump FILE          write the whole flash, raw, when the program ends\n"
       "  --dump-options FILE  write the 16 option bytes at the option address when it ends\n"
       "  --trace FILE         log the wire: time, direction (H> host, D> device), bytes in hex,\n"
       "                       and '# command XX NAME' for each command code the bootloader takes\n"
       "  --help               this text\n"
       "  --version            the program's version\n";
  return s.str();
}

}  // namespace varnel::sim
