// The host's end of the simulated device's line: a pseudo-terminal's master (pty_runner.cpp) or a
// TCP port, raw or with the telnet com-port option (net_wire.cpp). The serve loop moves the
// device's data through it and learns of control-line changes from it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/telnet_server.h"

namespace varnel::sim {

class HostWire {
 public:
  virtual ~HostWire() = default;
  // The descriptor the serve loop waits on for the host's bytes.
  virtual int Fd() const = 0;
  // A second descriptor to wait on while a host is served: a TCP wire's listening socket, where
  // the next host knocks; -1 when there is none.
  virtual int WaitingFd() const { return -1; }
  // The next host knocked on WaitingFd: it is served or turned away at once, never left waiting.
  virtual void TakeWaiting() {}
  // The host's data bytes now there (0: none), after the wire's own protocol is taken off.
  virtual ssize_t Read(uint8_t* buffer, size_t max) = 0;
  // Sends the device's bytes; the count taken (a wire without a host takes and drops them).
  virtual ssize_t Write(const uint8_t* bytes, size_t count) = 0;
  // What the host's requests change (telnet only; the others never call them).
  virtual void SetEvents(const TelnetServer::Events& events) { (void)events; }
  // The modem lines the device drives (NOTIFY-MODEMSTATE bits); telnet tells the host of them.
  virtual void SetModemState(uint8_t state) { (void)state; }
  // The name a host opens this wire by: the pty slave's path or the network port's URL.
  virtual std::string Name() const = 0;
  // The rate the host set on the line, in baud; 0 when the wire does not tell (a network port).
  virtual uint32_t LineRate() const { return 0; }
};

// A TCP port on 127.0.0.1 (`port` 0: any free one; Name() tells which). One host at a time: a
// host that disconnects leaves the device as it is for the next one. A host that knocks while
// another is connected is served when the other has sent nothing for kIdleHostMs (the idle one
// is dropped), and otherwise turned away at once with a line of text saying why. A telnet client
// that breaks the protocol (a subnegotiation without end) is dropped. Null with `error` set when
// the port cannot be listened on.
inline constexpr int kIdleHostMs = 1000;
std::unique_ptr<HostWire> ListenOnTcp(uint16_t port, bool telnet, std::string& error);

}  // namespace varnel::sim
