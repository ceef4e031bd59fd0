// The telnet client codec. Negotiation follows the plain rules of RFC 854: a request that would
// change an option's state is answered once, an answer to our own request is not answered again,
// and options we do not know are refused (WONT / DONT), so no two ends can loop.
#include "link/rfc2217_codec.h"

namespace varnel::rfc2217 {

namespace {

// Options the client performs itself, looked up for the server's DO and DONT.
bool WeOffer(uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}
// Options the server may perform, looked up for its WILL and WONT. The com-port option is absent,
// so a server's own WILL for it is answered with DONT.
bool WeAccept(uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

void Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  out.push_back(kIac);
  out.push_back(verb);
  out.push_back(option);
}

}  // namespace

// A lone 0xFF would be read as the start of a command, so 41 FF 42 goes out as 41 FF FF 42. The
// reserve is only an estimate; more doubled bytes just make the vector grow.
void EncodeData(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
  out.reserve(out.size() + count + count / 16);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

// Only the value passes through EncodeData; the framing bytes must stay single. Baud rate 115200
// (0x0001C200) becomes 255 250 44 1, then 0 1 194 0, then 255 240.
void AppendRequest(uint8_t command, const std::vector<uint8_t>& value, std::vector<uint8_t>& out) {
  out.push_back(kIac);
  out.push_back(kSb);
  out.push_back(kOptionComPort);
  out.push_back(command);
  EncodeData(value.data(), value.size(), out);
  out.push_back(kIac);
  out.push_back(kSe);
}

std::vector<uint8_t> BaudValue(uint32_t baud) {
  return {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
          static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
}

// Must agree with InitialUs (each WILL) and InitialHim (each DO). An option asked for here but not
// marked there would have its answer taken for a new request and answered again.
std::vector<uint8_t> Greeting() {
  std::vector<uint8_t> out;
  Command(kWill, kOptionBinary, out);
  Command(kDo, kOptionBinary, out);
  Command(kWill, kOptionSuppressGoAhead, out);
  Command(kDo, kOptionSuppressGoAhead, out);
  Command(kWill, kOptionComPort, out);
  return out;
}

// A new decoder starts as if Greeting had already been sent; sending it is left to the caller.
std::array<ClientDecoder::Side, 256> ClientDecoder::InitialUs() {
  std::array<Side, 256> sides{};
  sides[kOptionBinary].Asked = sides[kOptionSuppressGoAhead].Asked = true;
  sides[kOptionComPort].Asked = true;
  return sides;
}

std::array<ClientDecoder::Side, 256> ClientDecoder::InitialHim() {
  std::array<Side, 256> sides{};
  sides[kOptionBinary].Asked = sides[kOptionSuppressGoAhead].Asked = true;
  return sides;
}

// The state lives in members, so a sequence may be split between calls: FF ending one chunk and FF
// starting the next give one data byte FF. Both outputs are appended to, not cleared. An error
// ends the loop and the rest of the chunk is lost.
void ClientDecoder::Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
                         std::vector<uint8_t>& reply) {
  if (count != 0) heard_ = true;
  for (size_t i = 0; i < count && error_.empty(); ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else if (!dropping_) {
          data.push_back(b);
        }
        break;
      case State::Iac:
        state_ = State::Data;
        if (b == kIac) {
          if (!dropping_) data.push_back(b);
        } else if (b == kSb) {
          // EndSubnegotiation leaves its bytes in sub_, so they are cleared before the next one is
          // collected.
          sub_.clear();
          state_ = State::Sub;
        } else if (b >= kWill && b <= kDont) {
          // The four verbs are the consecutive codes 251 to 254; the option byte they apply to
          // comes next.
          verb_ = b;
          state_ = State::Option;
        }  // NOP, GA, AYT and the like carry nothing for a data line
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
          // A doubled 0xFF is one byte of the value and does not end the subnegotiation.
          KeepSubnegotiationByte(b);
          state_ = State::Sub;
        } else {
          // IAC SE ends it; any other command inside a subnegotiation ends it as well.
          EndSubnegotiation();
          state_ = State::Data;
        }
        break;
    }
  }
}

// DO and DONT concern our side, WILL and WONT the server's. After the greeting, DO 44 finds Asked
// set: the option is enabled and nothing is sent. An unasked DO 1 is answered with WONT 1.
void ClientDecoder::Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
  const bool forUs = verb == kDo || verb == kDont;
  Side& side = forUs ? us_[option] : him_[option];
  const bool enable = verb == kDo || verb == kWill;
  const bool wanted = forUs ? WeOffer(option) : WeAccept(option);
  // Copied before it is cleared: the first reply settles our question, and a later verb for this
  // option counts as the server's own request.
  const bool asked = side.Asked;
  side.Asked = false;
  if (enable) {
    if (!wanted) {
      Command(forUs ? kWont : kDont, option, reply);
      return;
    }
    if (!side.Enabled && !asked) Command(forUs ? kWill : kDo, option, reply);
    side.Enabled = true;
    return;
  }
  if (side.Enabled && !asked) Command(forUs ? kWont : kDont, option, reply);
  // Refused stays set once set, also when an enabled option is switched off later. Enabled must be
  // read here before it is cleared below.
  side.Refused = side.Refused || asked || side.Enabled;
  side.Enabled = false;
}

// The 257th byte sets the error. sub_ is full at that point, so sub_[0] exists, and the text must
// be built before the clear.
void ClientDecoder::KeepSubnegotiationByte(uint8_t b) {
  if (sub_.size() < kLongestSubnegotiation) {
    sub_.push_back(b);
    return;
  }
  error_ = "the server sent a subnegotiation (option " + std::to_string(sub_[0]) +
           ") longer than " + std::to_string(kLongestSubnegotiation) + " bytes without its end";
  sub_.clear();
  sub_.shrink_to_fit();
}

void ClientDecoder::EndSubnegotiation() {
  if (sub_.size() < 2 || sub_[0] != kOptionComPort || sub_[1] < kServerAnswerOffset) return;
  const uint8_t command = static_cast<uint8_t>(sub_[1] - kServerAnswerOffset);
  if (command == kPurgeData) dropping_ = false;
  if (command == kNotifyModemState && sub_.size() == 3) modemState_ = sub_[2];
  if (awaited_[command] == 0) return;  // a notification, or an answer nobody waits for
  --awaited_[command];
  answers_[command].emplace_back(sub_.begin() + 2, sub_.end());
}

ModemLines ModemLinesOf(uint8_t state) {
  ModemLines lines;
  lines.Cts = (state & kModemCts) != 0;
  lines.Dsr = (state & kModemDsr) != 0;
  lines.Dcd = (state & kModemDcd) != 0;
  lines.Ri = (state & kModemRi) != 0;
  return lines;
}

// At the limit the call has no effect, so the answers beyond it are dropped on arrival.
void ClientDecoder::AwaitAnswer(uint8_t command) {
  if (awaited_[command] < kMostAwaitedAnswers) ++awaited_[command];
}

// SUPPRESS-GO-AHEAD is asked for but not required, here or in Refusal.
bool ClientDecoder::Ready() const {
  return us_[kOptionComPort].Enabled && us_[kOptionBinary].Enabled && him_[kOptionBinary].Enabled;
}

std::string ClientDecoder::Refusal() const {
  if (us_[kOptionComPort].Refused) return "the server refused the com-port option (RFC 2217)";
  if (us_[kOptionBinary].Refused || him_[kOptionBinary].Refused) {
    return "the server refused binary transmission";
  }
  return {};
}

// An answer with no value bytes comes back as an empty vector, which differs from nullopt, meaning
// none has come.
std::optional<std::vector<uint8_t>> ClientDecoder::TakeAnswer(uint8_t command) {
  if (answers_[command].empty()) return std::nullopt;
  std::optional<std::vector<uint8_t>> answer = std::move(answers_[command].front());
  answers_[command].pop_front();
  return answer;
}

}  // namespace varnel::rfc2217
