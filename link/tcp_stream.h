// A TCP connection on the system's sockets, for the network line: serial_network_posix.cpp (BSD
// sockets and poll) and serial_network_win32.cpp (Winsock and select) implement it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varnel {

class TcpStream {
 public:
  virtual ~TcpStream() = default;
  // Sends what it can within `waitMs` (-1 without a limit): the count taken, -1 when the
  // connection failed (`Failure` tells why).
  virtual int32_t Send(const uint8_t* bytes, uint32_t count, int waitMs) = 0;
  // Waits up to `waitMs` (0: only what is there, -1: without a limit) for bytes: the count
  // received, 0 when none came in time, -1 when the connection closed or failed.
  virtual int32_t Receive(uint8_t* bytes, uint32_t max, int waitMs) = 0;
  // Why the last -1 happened: "" for an orderly close by the peer, otherwise the system's reason.
  virtual std::string Failure() const = 0;
};

// Connects to `host`:`port` (a name, an IPv4 or an IPv6 address; every address the name has is
// tried in turn), with Nagle's delay off. Null with the reason after `timeoutMs` or a failure.
std::unique_ptr<TcpStream> ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                                      std::string& reason);

}  // namespace varnel
