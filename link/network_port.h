// Network ports: a serial line that a server on the network carries. A port name
// "rfc2217://HOST:PORT" is a line whose settings and control lines travel with it (telnet with
// the com-port option, as ser2net and device servers offer it); "socket://HOST:PORT" is a raw TCP
// stream whose line settings the server fixes. HOST is a name, an IPv4 address or an IPv6
// address in brackets ("[::1]"); PORT is 1 to 65535.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace varnel {

struct NetworkPortName {
  bool Telnet = true;  // rfc2217:// (true) or socket:// (false)
  std::string Host;    // without the brackets of an IPv6 address
  uint16_t Port = 0;
  // "HOST:PORT" as a person writes it again ("[::1]:4000").
  std::string Where() const;
};

// True when `name` is written as a URL ("scheme://..."), whatever the scheme: such a name is a
// network port or no port at all, never a device path.
bool LooksLikeUrl(const std::string& name);

// Reads a network port name. False with a reason for a person when the scheme is unknown, the
// host is missing or badly bracketed, or the port is not a number from 1 to 65535.
bool ParseNetworkPortName(const std::string& name, NetworkPortName& parsed, std::string& error);

// A network port name as two names of one server's port share it: the scheme, the host in lower
// case (localhost as 127.0.0.1) and the port; `name` itself when it is no network port name.
std::string NormalNetworkPortName(const std::string& name);

// ParseNetworkPortName without the parts: whether `name` is a network port name at all.
bool ValidNetworkPortName(const std::string& name);

// Splits a colon-separated port list (VARNEL_PORTS). A URL keeps its own colons: after
// "rfc2217://" or "socket://" the host (an IPv6 address in brackets) and ":PORT" belong to the
// entry. Empty entries are skipped.
std::vector<std::string> SplitPortList(const std::string& list);

// The opener of network ports (TCP on the system's sockets); `name` is a network port name.
std::unique_ptr<SerialSystem> OpenNetworkLine(const std::string& name, std::string& reason);

// Whether a server accepts TCP connections at network port `name` within `timeoutMs`: the
// connection is made and closed at once, without a session. PortPresent answers with it for a
// network port name, so a wait for the port ends as soon as the server is up.
bool NetworkPortReachable(const std::string& name, int timeoutMs);

// An opener that opens network port names itself and hands every other name to `devices`.
SerialOpener WithNetworkPorts(SerialOpener devices);

}  // namespace varnel
