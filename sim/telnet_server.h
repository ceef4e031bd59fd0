// The server side of a telnet session with the com-port option (RFC 2217), as the simulated
// device offers it: it decodes the client's bytes into data and requests, answers negotiation
// and com-port requests, and doubles 0xFF in the data it sends. No I/O; written apart from the
// link's client so the two check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnel::sim {

class TelnetServer {
 public:
  // What a client's com-port request changes on the line.
  struct Events {
    std::function<void(bool raised)> Rts;
    std::function<void(bool raised)> Dtr;
    std::function<void(uint32_t baud)> Baud;
    std::function<void()> PurgeReceived;  // drop what the device sent and the client did not get
  };

  explicit TelnetServer(Events events);

  // The server's own offers when a client connects: DO COM-PORT-OPTION, WILL and DO BINARY,
  // WILL and DO SUPPRESS-GO-AHEAD.
  std::vector<uint8_t> Greeting();

  // Takes the client's bytes: data goes to `data`, what the server answers to `reply`.
  void Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
            std::vector<uint8_t>& reply);

  // Why the client's bytes are no telnet to follow (a subnegotiation longer than
  // kLongestSubnegotiation), or "" while they are; once set, Feed takes nothing more and the
  // wire drops the client.
  const std::string& ProtocolError() const { return error_; }
  static constexpr size_t kLongestSubnegotiation = 256;

  // The modem lines the device drives now (bits of NOTIFY-MODEMSTATE: 0x10 CTS, 0x20 DSR, 0x40
  // RI, 0x80 DCD). Once the client has asked for a line (SET-MODEMSTATE-MASK), a change of it is
  // notified in `out`.
  void SetModemState(uint8_t state, std::vector<uint8_t>& out);

  // Appends the device's bytes to `out`, 0xFF doubled.
  static void Encode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
  void KeepSubnegotiationByte(uint8_t b);
  void ComPortRequest(std::vector<uint8_t>& reply);
  uint8_t ControlAnswer(uint8_t value);
  void Notify(uint8_t changed, std::vector<uint8_t>& out);

  Events events_;
  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
  std::string error_;
  bool doing_[256] = {};    // options this end has enabled (WILL sent and agreed)
  bool letting_[256] = {};  // options the client has enabled (DO sent and agreed)
  uint32_t baud_ = 115200;
  uint8_t dataSize_ = 8, parity_ = 1, stopSize_ = 1;
  bool rts_ = true, dtr_ = true;
  uint8_t modemState_ = 0;
  uint8_t modemMask_ = 0;  // the lines the client asked to be told of
};

}  // namespace varnel::sim
