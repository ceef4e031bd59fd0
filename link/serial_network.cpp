// The network line: a serial port that a server carries over TCP. With "rfc2217://" the session is
// telnet with the com-port option: the settings, RTS and DTR travel as com-port requests and each
// answer is checked, 0xFF is doubled in both directions, and PURGE-DATA empties the server's
// buffer before the first exchange. With "socket://" the bytes go as they are and the server fixes
// the settings.
//
// Reads keep the rule of read_rule.h. The port's time-out T grows by the round trip measured while
// the session was opened, so a device's answer is given the same time as on a local line.
//
// Nothing a server sends can hold the loader longer than the wait under way or make it grow: the
// decoder refuses a subnegotiation without end and keeps only awaited answers, data that no read
// asks for are kept up to kMostUnreadData, and the drain of stale input ends at the port's
// time-out however fast the bytes keep coming.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/network_port.h"
#include "link/port_lock.h"
#include "link/read_rule.h"
#include "link/rfc2217_codec.h"
#include "link/tcp_stream.h"

namespace varnel {

namespace {

using Clock = std::chrono::steady_clock;
namespace tn = rfc2217;

constexpr int kConnectTimeoutMs = 5000;
// The session's negotiation and every com-port request must be answered within this time.
constexpr int kAnswerTimeoutMs = 5000;
// Data bytes kept that no read has taken yet. A read takes what it asked for at once, so only a
// server that floods while a com-port request or the negotiation is awaited comes near it.
constexpr size_t kMostUnreadData = size_t{1} << 20;
// The text a server sends before it closes the connection during the negotiation (ser2net's
// "port already in use", the simulator's "busy") is quoted up to this length.
constexpr size_t kLongestQuote = 120;

struct Request {
  uint8_t Command;
  std::vector<uint8_t> Value;
  const char* What;  // for a person: "parity", "RTS"
};

std::string Describe(const Request& request, const std::vector<uint8_t>& value) {
  if (request.Command == tn::kSetBaudRate && value.size() == 4) {
    const uint32_t baud = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                          (uint32_t{value[2]} << 8) | value[3];
    return std::to_string(baud);
  }
  if (request.Command == tn::kSetParity && value.size() == 1 && value[0] >= 1 && value[0] <= 5) {
    static constexpr const char* kParities[] = {"none", "odd", "even", "mark", "space"};
    return kParities[value[0] - 1];
  }
  std::string text;
  for (const uint8_t b : value) {
    if (!text.empty()) text += ' ';
    text += std::to_string(b);
  }
  return text.empty() ? "nothing" : text;
}

// "on" / "off" for a SET-CONTROL value of RTS or DTR; null for any other value.
const char* LineState(uint8_t value) {
  if (value == tn::kControlRtsOn || value == tn::kControlDtrOn) return "on";
  if (value == tn::kControlRtsOff || value == tn::kControlDtrOff) return "off";
  return nullptr;
}

// Why the server's answer to `request` is not the value asked, for a person to read. A control
// line names the line and both states: "the server set RTS on where off was asked".
std::string Mismatch(const Request& request, const std::vector<uint8_t>& answer) {
  const bool line = request.Command == tn::kSetControl && request.Value.size() == 1 &&
                    LineState(request.Value[0]) != nullptr;
  if (!line) {
    return std::string("the server refused the ") + request.What + " asked for (" +
           Describe(request, request.Value) + " asked, " + Describe(request, answer) + " set)";
  }
  const uint8_t asked = request.Value[0];
  // The answer names the same line when it is one of that line's two values.
  const bool sameLine = answer.size() == 1 && LineState(answer[0]) != nullptr &&
                        (answer[0] <= tn::kControlDtrOff) == (asked <= tn::kControlDtrOff);
  std::string text = "the server ";
  if (sameLine) {
    text += std::string("set ") + request.What + " " + LineState(answer[0]);
  } else {
    text += "answered " + Describe(request, answer);
  }
  text += std::string(" where ") + (sameLine ? "" : std::string(request.What) + " ") +
          LineState(asked) + " was asked";
  return text;
}

// The printable part of what a server said, quoted, or "" when it said nothing readable.
std::string Quote(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    if (text.size() == kLongestQuote) break;
    if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? text : "\"" + text + "\"";
}

class NetworkSerial final : public SerialSystem {
 public:
  NetworkSerial(std::unique_ptr<PortLock> lock, std::unique_ptr<TcpStream> stream,
                NetworkPortName name)
      : lock_(std::move(lock)), stream_(std::move(stream)), name_(std::move(name)) {}

  // Opens the telnet session: true once the server does the com-port option and BINARY both
  // ways; the round trip of this exchange is added to every time-out.
  bool Negotiate(std::string& reason) {
    const auto start = Clock::now();
    std::vector<uint8_t> greeting = tn::Greeting();
    if (!SendRaw(greeting)) {
      reason = LineFailure();
      return false;
    }
    const auto deadline = start + std::chrono::milliseconds(kAnswerTimeoutMs);
    while (!decoder_.Ready() && decoder_.Refusal().empty()) {
      if (!Pump(deadline)) {
        reason = failure_.empty() ? "the server did not complete the telnet negotiation within " +
                                        std::to_string(kAnswerTimeoutMs) + " ms"
                                  : failure_;
        // A server that turns the client away often says why before it closes.
        if (const std::string said = Quote(data_); failed_ && !said.empty()) {
          reason += " during the telnet negotiation; the server said " + said;
        }
        return false;
      }
      if (roundTripMs_ < 0 && decoder_.HeardAnything()) {
        roundTripMs_ = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start).count());
      }
    }
    reason = decoder_.Refusal();
    return reason.empty();
  }

  bool Configure(const LineSettings& settings) override {
    if (!name_.Telnet) return true;  // the server fixes the settings of a raw socket
    if (settings.DataBits < 5 || settings.DataBits > 8) {
      failure_ = std::to_string(settings.DataBits) + " data bits cannot be set over the network";
      return false;
    }
    std::vector<Request> requests = {
        {tn::kSetBaudRate, tn::BaudValue(static_cast<uint32_t>(settings.BaudRate)), "baud rate"},
        {tn::kSetDataSize, {static_cast<uint8_t>(settings.DataBits)}, "data size"},
        {tn::kSetParity, {ParityValue(settings.Parity)}, "parity"},
    };
    if (const uint8_t stop = StopValue(settings.StopBits); stop != 0) {
      requests.push_back({tn::kSetStopSize, {stop}, "stop bits"});
    }
    requests.push_back({tn::kSetControl, {tn::kControlNoFlow}, "flow control"});
    const bool lines = settings.ControlLines;
    if (!settings.KeepControlLines) {
      requests.push_back(
          {tn::kSetControl, {lines ? tn::kControlDtrOn : tn::kControlDtrOff}, "DTR"});
      requests.push_back(
          {tn::kSetControl, {lines ? tn::kControlRtsOn : tn::kControlRtsOff}, "RTS"});
    }
    // Nothing the device sent before this session belongs to it.
    requests.push_back({tn::kPurgeData, {tn::kPurgeReceived}, "purge"});
    return Ask(requests);
  }

  bool SetTimeouts(uint32_t ms) override {
    timeoutMs_ = ms == 0 ? 0 : ms + static_cast<uint32_t>(std::max(roundTripMs_, 0));
    return true;
  }

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    uint32_t got = TakeData(buffer, count);
    const auto start = Clock::now();
    auto lastByte = start;
    while (got < count) {
      const auto now = Clock::now();
      const int waitMs = NextByteWaitMs(timeoutMs_, count, now - start, now - lastByte);
      if (waitMs == 0) break;
      const int32_t n = ReceiveSome(waitMs);
      if (n < 0) return -1;
      const uint32_t taken = TakeData(buffer + got, count - got);
      if (taken != 0) lastByte = Clock::now();
      got += taken;
    }
    return static_cast<int32_t>(got);
  }

  int32_t Write(const uint8_t* buffer, uint32_t count) override {
    if (failed_) return -1;
    std::vector<uint8_t> wire;
    if (name_.Telnet) {
      tn::EncodeData(buffer, count, wire);
    } else {
      wire.assign(buffer, buffer + count);
    }
    const int waitMs = timeoutMs_ == 0
                           ? -1
                           : static_cast<int>(std::min<uint64_t>(
                                 uint64_t{timeoutMs_} * (uint64_t{count} + 1), 0x7FFFFFFF));
    const int32_t sent = stream_->Send(wire.data(), static_cast<uint32_t>(wire.size()), waitMs);
    if (sent < 0) return Broken();
    if (static_cast<size_t>(sent) == wire.size()) return static_cast<int32_t>(count);
    // A short send: count the data bytes that went out whole.
    int32_t data = 0;
    for (int32_t i = 0; i < sent; ++i, ++data) {
      if (name_.Telnet && wire[static_cast<size_t>(i)] == tn::kIac) ++i;
    }
    return std::min<int32_t>(data, static_cast<int32_t>(count));
  }

  bool SetRts(bool raised) override {
    return ChangeLine({tn::kSetControl, {raised ? tn::kControlRtsOn : tn::kControlRtsOff}, "RTS"});
  }

  bool SetDtr(bool raised) override {
    return ChangeLine({tn::kSetControl, {raised ? tn::kControlDtrOn : tn::kControlDtrOff}, "DTR"});
  }

  std::string LineChangeProblem() const override { return lineProblem_; }
  bool CarriesControlLines() const override { return name_.Telnet; }

  bool DiscardInput() override {
    data_.clear();
    dataBegin_ = 0;
    // What has arrived is stale; so is what the server still holds or has on its way. Bytes that
    // keep coming are dropped until the port's time-out, no longer: a flood does not hold the
    // run, and its bytes then fail the next exchange.
    const uint32_t budgetMs = timeoutMs_ == 0 ? kAnswerTimeoutMs : timeoutMs_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    while (ReceiveSome(0) > 0 && Clock::now() < deadline) {
      data_.clear();
      dataBegin_ = 0;
    }
    data_.clear();
    dataBegin_ = 0;
    if (failed_) return false;
    if (!name_.Telnet) return true;
    std::vector<uint8_t> purge;
    tn::AppendRequest(tn::kPurgeData, {tn::kPurgeReceived}, purge);
    if (!SendRaw(purge)) return false;
    // Data before the server's answer left its buffer before the purge: it is dropped as it comes.
    decoder_.DropDataUntilPurged();
    return true;
  }

  std::string LineFailure() const override { return failure_; }

  // The first read asks the server to report the modem lines (SET-MODEMSTATE-MASK) and waits for
  // its first notification; later reads take what has come since.
  bool ReadModemLines(ModemLines& lines) override {
    if (!name_.Telnet || failed_) return false;
    if (!maskAsked_) {
      maskAsked_ = true;
      if (!Ask({{tn::kSetModemStateMask, {tn::kModemLineBits}, "modem-state mask"}})) {
        return false;
      }
      const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
      while (!decoder_.ModemState() && Pump(deadline)) {
      }
    }
    while (ReceiveSome(0) > 0) {
    }
    if (failed_ || !decoder_.ModemState()) return false;
    lines = tn::ModemLinesOf(*decoder_.ModemState());
    return true;
  }

 private:
  static uint8_t ParityValue(int32_t parity) {
    if (parity == 1) return tn::kParityOdd;
    if (parity == 2) return tn::kParityEven;
    return tn::kParityNone;
  }

  static uint8_t StopValue(float stopBits) {
    if (stopBits == 1.0f) return tn::kStopOne;
    if (stopBits == 1.5f) return tn::kStopOneAndHalf;
    if (stopBits == 2.0f) return tn::kStopTwo;
    return 0;  // between the known values: left as the server has it
  }

  // One SET-CONTROL for RTS or DTR, its answer checked; the cause of a failure is kept for
  // LineChangeProblem. A raw socket carries no control lines: false, and nothing to report.
  bool ChangeLine(const Request& request) {
    lineProblem_.clear();
    if (!name_.Telnet) return false;
    if (Ask({request})) return true;
    lineProblem_ = failure_;
    return false;
  }

  // Sends the requests at once and waits for every answer; false (with the cause) when one is
  // missing or differs from the request.
  bool Ask(const std::vector<Request>& requests) {
    if (failed_) return false;
    std::vector<uint8_t> wire;
    for (const Request& r : requests) decoder_.ForgetAnswers(r.Command);
    for (const Request& r : requests) {
      decoder_.AwaitAnswer(r.Command);
      tn::AppendRequest(r.Command, r.Value, wire);
    }
    if (!SendRaw(wire)) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (const Request& r : requests) {
      std::optional<std::vector<uint8_t>> answer;
      while (!(answer = decoder_.TakeAnswer(r.Command))) {
        if (Pump(deadline)) continue;
        if (!failed_) {
          failure_ = std::string("the server did not answer the request for ") + r.What +
                     " within " + std::to_string(kAnswerTimeoutMs) + " ms";
        }
        return false;
      }
      if (*answer != r.Value) {
        failure_ = Mismatch(r, *answer);
        return false;
      }
    }
    return true;
  }

  // Waits until `deadline` for bytes from the server and takes them in; false at the deadline or
  // when the connection failed.
  bool Pump(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    return ReceiveSome(static_cast<int>(left.count())) >= 0 && !failed_ &&
           Clock::now() < deadline + std::chrono::milliseconds(1);
  }

  // Receives once (waiting up to waitMs), decodes, answers the server's negotiation. The count of
  // bytes received, 0 for none, -1 when the connection is gone.
  int32_t ReceiveSome(int waitMs) {
    if (failed_) return -1;
    uint8_t wire[4096];
    const int32_t n = stream_->Receive(wire, sizeof wire, waitMs);
    if (n < 0) return Broken();
    if (n == 0) return 0;
    if (dataBegin_ == data_.size()) {
      data_.clear();
      dataBegin_ = 0;
    }
    if (!name_.Telnet) {
      data_.insert(data_.end(), wire, wire + n);
    } else {
      std::vector<uint8_t> reply;
      decoder_.Feed(wire, static_cast<size_t>(n), data_, reply);
      if (!decoder_.ProtocolError().empty()) return Refuse(decoder_.ProtocolError());
      if (!reply.empty() && !SendRaw(reply)) return -1;
    }
    if (data_.size() - dataBegin_ > kMostUnreadData) {
      return Refuse("the server sent more than " + std::to_string(kMostUnreadData) +
                    " data bytes that no read asked for");
    }
    return n;
  }

  // The server broke the protocol: the line is given up as a closed one, with `why` as cause.
  int32_t Refuse(const std::string& why) {
    failure_ = why + " (" + name_.Where() + ")";
    failed_ = true;
    data_.clear();
    data_.shrink_to_fit();
    dataBegin_ = 0;
    return -1;
  }

  uint32_t TakeData(uint8_t* out, uint32_t max) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(max, data_.size() - dataBegin_));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(dataBegin_), n, out);
    dataBegin_ += n;
    return n;
  }

  bool SendRaw(const std::vector<uint8_t>& wire) {
    if (failed_) return false;
    const int32_t sent =
        stream_->Send(wire.data(), static_cast<uint32_t>(wire.size()), kAnswerTimeoutMs);
    if (sent < 0) {
      Broken();
      return false;
    }
    if (static_cast<size_t>(sent) == wire.size()) return true;
    failure_ = "the server took no more bytes within " + std::to_string(kAnswerTimeoutMs) + " ms";
    return false;
  }

  // The connection is gone: every later call fails at once, with the cause kept.
  int32_t Broken() {
    if (!failed_) {
      const std::string why = stream_->Failure();
      failure_ = why.empty() ? "connection closed by " + name_.Where()
                             : "connection to " + name_.Where() + " failed: " + why;
    }
    failed_ = true;
    return -1;
  }

  std::unique_ptr<PortLock> lock_;  // released after the connection is closed
  std::unique_ptr<TcpStream> stream_;
  NetworkPortName name_;
  tn::ClientDecoder decoder_;
  uint32_t timeoutMs_ = 0;
  int roundTripMs_ = -1;
  std::vector<uint8_t> data_;  // received data not yet read, from dataBegin_
  size_t dataBegin_ = 0;
  bool failed_ = false;
  std::string failure_;
  std::string lineProblem_;  // why the last RTS or DTR change failed
  bool maskAsked_ = false;   // the server was asked to report the modem lines
};

}  // namespace

bool NetworkPortReachable(const std::string& name, int timeoutMs) {
  NetworkPortName parsed;
  std::string reason;
  return ParseNetworkPortName(name, parsed, reason) &&
         ConnectTcp(parsed.Host, parsed.Port, timeoutMs, reason) != nullptr;
}

std::unique_ptr<SerialSystem> OpenNetworkLine(const std::string& name, std::string& reason) {
  NetworkPortName parsed;
  if (!ParseNetworkPortName(name, parsed, reason)) return nullptr;
  // The port's lock file first, as for a serial device: a station's slot on this port (or any
  // program that keeps to the convention) is named and nothing is connected.
  auto lock = std::make_unique<PortLock>();
  std::string holder;
  if (!lock->Take(name, holder)) {
    reason = "in use by " + holder;
    return nullptr;
  }
  std::unique_ptr<TcpStream> stream =
      ConnectTcp(parsed.Host, parsed.Port, kConnectTimeoutMs, reason);
  if (!stream) {
    return nullptr;
  }
  auto line = std::make_unique<NetworkSerial>(std::move(lock), std::move(stream), parsed);
  if (parsed.Telnet && !line->Negotiate(reason)) return nullptr;
  return line;
}

}  // namespace varnel
