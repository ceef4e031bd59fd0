// The client side of a telnet session with the com-port option (RFC 2217), without any I/O:
// what to send to open the session, data with 0xFF doubled, the com-port requests, and a decoder
// that turns what the server sends into data bytes, answers to negotiation and the server's
// answers to com-port requests. serial_network.cpp moves the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace varnel::rfc2217 {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kOptionBinary = 0;
inline constexpr uint8_t kOptionSuppressGoAhead = 3;
inline constexpr uint8_t kOptionComPort = 44;

// Com-port requests of the client; the server answers with the same code + 100.
inline constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                         kSetControl = 5, kPurgeData = 12;
inline constexpr uint8_t kServerAnswerOffset = 100;
// The server tells the modem lines in NOTIFY-MODEMSTATE (code 7 + 100), for the lines the client
// chose with SET-MODEMSTATE-MASK.
inline constexpr uint8_t kNotifyModemState = 7, kSetModemStateMask = 11;
// The state bits of the modem lines (the low four bits tell changes).
inline constexpr uint8_t kModemDcd = 0x80, kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10;
inline constexpr uint8_t kModemLineBits = kModemDcd | kModemRi | kModemDsr | kModemCts;

// The lines a NOTIFY-MODEMSTATE value says are on.
ModemLines ModemLinesOf(uint8_t state);

// The longest subnegotiation the decoder takes, option and command byte included. A com-port
// answer is at most six bytes and a server's signature text a few dozen; a longer one is a
// protocol error, so no server can make the decoder grow without end.
inline constexpr size_t kLongestSubnegotiation = 256;
// The most answers to one kind of request that are awaited at a time (a configuration asks
// SET-CONTROL three times); answers nobody awaits are dropped.
inline constexpr size_t kMostAwaitedAnswers = 16;

// Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL and PURGE-DATA.
inline constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
inline constexpr uint8_t kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
inline constexpr uint8_t kControlNoFlow = 1, kControlDtrOn = 8, kControlDtrOff = 9,
                         kControlRtsOn = 11, kControlRtsOff = 12;
inline constexpr uint8_t kPurgeReceived = 1;

// Appends `count` data bytes to `out`, each 0xFF doubled.
void EncodeData(const uint8_t* data, size_t count, std::vector<uint8_t>& out);

// Appends one com-port request with its value (0xFF in the value doubled) to `out`.
void AppendRequest(uint8_t command, const std::vector<uint8_t>& value, std::vector<uint8_t>& out);
// The four bytes of a baud rate, most significant first.
std::vector<uint8_t> BaudValue(uint32_t baud);

// What the client offers and asks for when the session opens: WILL and DO BINARY, WILL and DO
// SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION.
std::vector<uint8_t> Greeting();

class ClientDecoder {
 public:
  // Takes bytes from the server: data goes to `data`, answers the session owes the server go to
  // `reply` (to be sent as they are).
  void Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
            std::vector<uint8_t>& reply);

  // The session is usable once the server does the com-port option and BINARY both ways.
  bool Ready() const;
  // Why the server will not have the session, or "" while it may still come.
  std::string Refusal() const;

  // Why the server's bytes are no telnet a client can follow (a subnegotiation without end), or
  // "" while they are. Once set, Feed takes nothing more.
  const std::string& ProtocolError() const { return error_; }

  // One more answer to request `command` is awaited: only awaited answers are kept (at most
  // kMostAwaitedAnswers per kind); any other answer or notification is dropped as it comes.
  void AwaitAnswer(uint8_t command);
  // The value of the oldest answer to request `command` not taken yet, if any (requests of one
  // kind, such as SET-CONTROL for RTS and then DTR, are answered in order).
  std::optional<std::vector<uint8_t>> TakeAnswer(uint8_t command);
  // Forgets the answers to `command` not taken yet and no longer awaits any.
  void ForgetAnswers(uint8_t command) {
    answers_[command].clear();
    awaited_[command] = 0;
  }
  // The modem state the server last notified, if it has.
  std::optional<uint8_t> ModemState() const { return modemState_; }
  // Whether any byte at all came from the server.
  bool HeardAnything() const { return heard_; }

  // From now on data bytes are dropped until the server answers PURGE-DATA: whatever comes before
  // that answer was sent before the server emptied its buffer.
  void DropDataUntilPurged() { dropping_ = true; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
  void KeepSubnegotiationByte(uint8_t b);
  void EndSubnegotiation();

  struct Side {
    bool Enabled = false;
    bool Asked = false;  // we asked and await the answer
    bool Refused = false;
  };
  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
  std::array<Side, 256> us_ = InitialUs();
  std::array<Side, 256> him_ = InitialHim();
  std::array<std::deque<std::vector<uint8_t>>, 256> answers_;
  std::array<uint8_t, 256> awaited_{};  // answers expected and not come yet, per request
  std::string error_;
  bool heard_ = false;
  bool dropping_ = false;
  std::optional<uint8_t> modemState_;

  static std::array<Side, 256> InitialUs();
  static std::array<Side, 256> InitialHim();
};

}  // namespace varnel::rfc2217
