// Network port names: reading "rfc2217://HOST:PORT" and "socket://HOST:PORT", and splitting a
// port list whose entries may be such URLs.
#include "link/network_port.h"

#include <utility>

namespace varnel {

namespace {

// "\"TEXT\" WHAT", built in a string of its own by appending: GCC 12 at -O3 reports a false
// -Wrestrict for "x" + std::string and for assigning into a caller's string.
std::string Quoted(const std::string& text, const char* what) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  quoted += what;
  return quoted;
}

constexpr const char* kTelnetScheme = "rfc2217://";
constexpr const char* kRawScheme = "socket://";
constexpr uint32_t kHighestTcpPort = 65535;

bool StartsWith(const std::string& text, size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// The length of the scheme at `at` that this program knows ("rfc2217://"), 0 for none.
size_t KnownSchemeAt(const std::string& text, size_t at) {
  for (const char* scheme : {kTelnetScheme, kRawScheme}) {
    if (StartsWith(text, at, scheme)) return std::char_traits<char>::length(scheme);
  }
  return 0;
}

bool ParsePortNumber(const std::string& digits, uint16_t& port) {
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > kHighestTcpPort) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Host names and addresses: letters, digits, '-', '.', '_' (and ':' and '%' inside brackets).
bool HostCharactersValid(const std::string& host, bool bracketed) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
    if (plain) continue;
    if (bracketed && (c == ':' || c == '%')) continue;
    return false;
  }
  return true;
}

// The end of the "HOST:PORT" part that starts at `at` in a port list: the first ':' after the
// port's digits, or the end.
size_t EndOfAddress(const std::string& list, size_t at) {
  size_t pos = at;
  if (pos < list.size() && list[pos] == '[') {
    const size_t close = list.find(']', pos);
    if (close == std::string::npos) return list.size();
    pos = close + 1;
  } else {
    pos = std::min(list.find(':', pos), list.size());
  }
  // ":PORT" belongs to the entry.
  if (pos < list.size() && list[pos] == ':') ++pos;
  return std::min(list.find(':', pos), list.size());
}

}  // namespace

std::string NetworkPortName::Where() const {
  const bool ipv6 = Host.find(':') != std::string::npos;
  return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

bool LooksLikeUrl(const std::string& name) {
  return name.find("://") != std::string::npos;
}

bool ParseNetworkPortName(const std::string& name, NetworkPortName& parsed, std::string& error) {
  const size_t scheme = KnownSchemeAt(name, 0);
  if (scheme == 0) {
    error = "unknown kind of port (rfc2217://HOST:PORT or socket://HOST:PORT)";
    return false;
  }
  NetworkPortName result;
  result.Telnet = StartsWith(name, 0, kTelnetScheme);
  const std::string rest = name.substr(scheme);
  size_t colon;
  bool bracketed = false;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      error = "an IPv6 address is written in brackets followed by :PORT ([::1]:4000)";
      return false;
    }
    result.Host = rest.substr(1, close - 1);
    colon = close + 1;
    bracketed = true;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) {
      error = "the port number is missing (HOST:PORT)";
      return false;
    }
    result.Host = rest.substr(0, colon);
  }
  if (!HostCharactersValid(result.Host, bracketed)) {
    error = Quoted(result.Host, " is not a host name or address");
    return false;
  }
  if (!ParsePortNumber(rest.substr(colon + 1), result.Port)) {
    error = Quoted(rest.substr(colon + 1), " is not a TCP port from 1 to 65535");
    return false;
  }
  parsed = std::move(result);
  return true;
}

bool ValidNetworkPortName(const std::string& name) {
  NetworkPortName parsed;
  std::string error;
  return ParseNetworkPortName(name, parsed, error);
}

std::vector<std::string> SplitPortList(const std::string& list) {
  std::vector<std::string> entries;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end;
    if (const size_t scheme = KnownSchemeAt(list, pos); scheme != 0) {
      end = EndOfAddress(list, pos + scheme);
    } else {
      end = std::min(list.find(':', pos), list.size());
    }
    if (end > pos) entries.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

SerialOpener DefaultSerialOpener() {
  return WithNetworkPorts(SystemSerialOpener());
}

SerialOpener WithNetworkPorts(SerialOpener devices) {
  return [devices = std::move(devices)](const std::string& name,
                                        std::string& reason) -> std::unique_ptr<SerialSystem> {
    if (LooksLikeUrl(name)) return OpenNetworkLine(name, reason);
    if (!devices) return nullptr;
    return devices(name, reason);
  };
}

std::string NormalNetworkPortName(const std::string& name) {
  NetworkPortName parsed;
  std::string error;
  if (!ParseNetworkPortName(name, parsed, error)) return name;
  for (char& c : parsed.Host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (parsed.Host == "localhost") parsed.Host = "127.0.0.1";
  return std::string(parsed.Telnet ? "rfc2217://" : "socket://") + parsed.Where();
}

}  // namespace varnel
