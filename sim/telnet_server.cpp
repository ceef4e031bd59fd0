// The simulated device's telnet server. Options: it does BINARY and SUPPRESS-GO-AHEAD both ways
// and lets the client do the com-port option; anything else is refused once. A com-port request
// is answered with its code + 100 and the value now in force: the device takes every baud rate,
// character size, parity and stop size (a pseudo-line has no frame), and RTS and DTR go to the
// reset wiring of the model.
#include "sim/telnet_server.h"

#include <string>
#include <utility>

namespace varnel::sim {

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
constexpr uint8_t kAnswer = 100;

void Put(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
  out.push_back(kIac);
  out.push_back(verb);
  out.push_back(option);
}

}  // namespace

TelnetServer::TelnetServer(Events events) : events_(std::move(events)) {}

std::vector<uint8_t> TelnetServer::Greeting() {
  std::vector<uint8_t> out;
  Put(out, kDo, kComPort);
  Put(out, kWill, kBinary);
  Put(out, kDo, kBinary);
  Put(out, kWill, kSuppressGoAhead);
  Put(out, kDo, kSuppressGoAhead);
  doing_[kBinary] = doing_[kSuppressGoAhead] = true;
  letting_[kComPort] = letting_[kBinary] = letting_[kSuppressGoAhead] = true;
  return out;
}

void TelnetServer::Encode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < count; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
}

void TelnetServer::Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
                        std::vector<uint8_t>& reply) {
  for (size_t i = 0; i < count && error_.empty(); ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else {
          data.push_back(b);
        }
        break;
      case State::Iac:
        state_ = State::Data;
        if (b == kIac) {
          data.push_back(b);
        } else if (b == kSb) {
          sub_.clear();
          state_ = State::Sub;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::Option;
        }
        break;
      case State::Option:
        state_ = State::Data;
        Negotiate(verb_, b, reply);
        break;
      case State::Sub:
        if (b == kIac) {
          state_ = State::SubIac;
        } else {
          KeepSubnegotiationByte(b);
        }
        break;
      case State::SubIac:
        if (b == kIac) {
          KeepSubnegotiationByte(b);
          state_ = State::Sub;
        } else {
          if (sub_.size() >= 2 && sub_[0] == kComPort) ComPortRequest(reply);
          state_ = State::Data;
        }
        break;
    }
  }
}

void TelnetServer::KeepSubnegotiationByte(uint8_t b) {
  if (sub_.size() < kLongestSubnegotiation) {
    sub_.push_back(b);
    return;
  }
  error_ = "the client sent a subnegotiation longer than " +
           std::to_string(kLongestSubnegotiation) + " bytes without its end";
  sub_.clear();
  sub_.shrink_to_fit();
}

void TelnetServer::Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
  const bool clientSide = verb == kWill || verb == kWont;
  const bool known = clientSide
                         ? (option == kComPort || option == kBinary || option == kSuppressGoAhead)
                         : (option == kBinary || option == kSuppressGoAhead);
  const bool enable = verb == kWill || verb == kDo;
  if (enable && !known) {
    Put(reply, clientSide ? kDont : kWont, option);  // refused, whatever it is
    return;
  }
  // A request that changes the option's state is agreed to once; one that does not is not
  // answered, so the two ends cannot loop.
  bool& state = clientSide ? letting_[option] : doing_[option];
  if (enable != state) {
    Put(reply, clientSide ? (enable ? kDo : kDont) : (enable ? kWill : kWont), option);
  }
  state = enable;
}

uint8_t TelnetServer::ControlAnswer(uint8_t value) {
  switch (value) {
    case 0:  // ask for the flow control
    case 1:
      return 1;
    case 7:  // ask for DTR
      return dtr_ ? 8 : 9;
    case 8:
    case 9:
      dtr_ = value == 8;
      if (events_.Dtr) events_.Dtr(dtr_);
      return value;
    case 10:  // ask for RTS
      return rts_ ? 11 : 12;
    case 11:
    case 12:
      rts_ = value == 11;
      if (events_.Rts) events_.Rts(rts_);
      return value;
    default:
      return 1;  // flow control of any kind: the pseudo-line has none
  }
}

void TelnetServer::ComPortRequest(std::vector<uint8_t>& reply) {
  const uint8_t command = sub_[1];
  std::vector<uint8_t> value(sub_.begin() + 2, sub_.end());
  const uint8_t first = value.empty() ? 0 : value[0];
  switch (command) {
    case 1:  // SET-BAUDRATE; 0 asks for the rate in force
      if (value.size() == 4) {
        const uint32_t baud = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                              (uint32_t{value[2]} << 8) | value[3];
        if (baud != 0) {
          baud_ = baud;
          if (events_.Baud) events_.Baud(baud_);
        }
      }
      value.assign(4, 0);
      for (size_t i = 0; i < 4; ++i) value[i] = static_cast<uint8_t>(baud_ >> (24 - 8 * i));
      break;
    case 2:  // SET-DATASIZE 5-8
      if (first >= 5 && first <= 8) dataSize_ = first;
      value.assign(1, dataSize_);
      break;
    case 3:  // SET-PARITY 1-5
      if (first >= 1 && first <= 5) parity_ = first;
      value.assign(1, parity_);
      break;
    case 4:  // SET-STOPSIZE 1-3
      if (first >= 1 && first <= 3) stopSize_ = first;
      value.assign(1, stopSize_);
      break;
    case 5:  // SET-CONTROL
      value.assign(1, ControlAnswer(first));
      break;
    case 11:  // SET-MODEMSTATE-MASK: the lines' state is told at once, then each change
      modemMask_ = first;
      break;
    case 12:  // PURGE-DATA: 1 and 3 empty what the device sent
      if ((first == 1 || first == 3) && events_.PurgeReceived) events_.PurgeReceived();
      break;
    default:  // signature, masks, notifications, flow suspension: acknowledged as they came
      break;
  }
  reply.push_back(kIac);
  reply.push_back(kSb);
  reply.push_back(kComPort);
  reply.push_back(static_cast<uint8_t>(command + kAnswer));
  Encode(value.data(), value.size(), reply);
  reply.push_back(kIac);
  reply.push_back(kSe);
  if (command == 11) Notify(0, reply);
}

void TelnetServer::SetModemState(uint8_t state, std::vector<uint8_t>& out) {
  const uint8_t changed = static_cast<uint8_t>((state ^ modemState_) & 0xF0);
  modemState_ = static_cast<uint8_t>(state & 0xF0);
  if ((changed & modemMask_) != 0) Notify(changed, out);
}

// NOTIFY-MODEMSTATE: the lines asked for, with the change bits of those that changed.
void TelnetServer::Notify(uint8_t changed, std::vector<uint8_t>& out) {
  const uint8_t lines = static_cast<uint8_t>(modemState_ & modemMask_ & 0xF0);
  const uint8_t deltas = static_cast<uint8_t>((changed & modemMask_) >> 4);
  const uint8_t value = static_cast<uint8_t>(lines | deltas);
  out.push_back(kIac);
  out.push_back(kSb);
  out.push_back(kComPort);
  out.push_back(7 + kAnswer);
  Encode(&value, 1, out);
  out.push_back(kIac);
  out.push_back(kSe);
}

}  // namespace varnel::sim
