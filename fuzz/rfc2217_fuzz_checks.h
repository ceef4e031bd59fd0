// What the telnet / com-port codec fuzz target checks for each input, shared with the unit test
// that replays the kept inputs. The input is what a server sends. The decoder must give the same
// outcome whether the bytes come at once or one by one; its replies must be whole negotiation
// commands, never more than one for each command it was sent (so two ends cannot loop); dropping
// data until a purge answer must only cut the data before that answer. Data and a com-port answer
// made by the client's own encoders must decode back to what was encoded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/rfc2217_codec.h"

namespace varnel::fuzz {

// All a decoder has produced and holds, answers taken out command by command.
struct DecoderOutcome {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Reply;
  bool Ready = false;
  bool Heard = false;
  std::string Refusal;
  std::vector<std::pair<int, std::vector<uint8_t>>> Answers;
  std::string ProtocolError;
  bool operator==(const DecoderOutcome&) const = default;
};

inline DecoderOutcome Decode(const uint8_t* data, size_t size, bool oneByOne, bool dropping) {
  rfc2217::ClientDecoder decoder;
  if (dropping) decoder.DropDataUntilPurged();
  // The decoder keeps only answers a request awaits: await one of every kind.
  for (int command = 0; command < 256; ++command)
    decoder.AwaitAnswer(static_cast<uint8_t>(command));
  DecoderOutcome out;
  if (oneByOne) {
    for (size_t i = 0; i < size; ++i) decoder.Feed(data + i, 1, out.Data, out.Reply);
  } else {
    decoder.Feed(data, size, out.Data, out.Reply);
  }
  out.Ready = decoder.Ready();
  out.Heard = decoder.HeardAnything();
  out.Refusal = decoder.Refusal();
  out.ProtocolError = decoder.ProtocolError();
  for (int command = 0; command < 256; ++command) {
    while (auto answer = decoder.TakeAnswer(static_cast<uint8_t>(command))) {
      out.Answers.emplace_back(command, std::move(*answer));
    }
  }
  return out;
}

inline bool WholeNegotiationCommands(const std::vector<uint8_t>& reply) {
  if (reply.size() % 3 != 0) return false;
  for (size_t i = 0; i < reply.size(); i += 3) {
    if (reply[i] != rfc2217::kIac || reply[i + 1] < rfc2217::kWill ||
        reply[i + 1] > rfc2217::kDont) {
      return false;
    }
  }
  return true;
}

// Returns an empty string when all is well, else what went wrong.
inline std::string CheckTelnetDecoder(const uint8_t* data, size_t size) {
  const DecoderOutcome whole = Decode(data, size, false, false);
  if (!(Decode(data, size, true, false) == whole)) return "byte by byte differs from at once";
  if (whole.Heard != (size != 0)) return "heard anything is wrong";
  if (!WholeNegotiationCommands(whole.Reply)) return "reply is not whole negotiation commands";
  if (whole.Reply.size() > size) return "more reply than input";

  DecoderOutcome dropped = Decode(data, size, false, true);
  bool purged = false;
  for (const auto& answer : whole.Answers) purged = purged || answer.first == rfc2217::kPurgeData;
  if (dropped.Data.size() > whole.Data.size() || (!purged && !dropped.Data.empty()) ||
      !std::equal(dropped.Data.begin(), dropped.Data.end(),
                  whole.Data.end() - static_cast<std::ptrdiff_t>(dropped.Data.size()))) {
    return "dropping kept data that is not the tail after the purge answer";
  }
  dropped.Data = whole.Data;
  if (!(dropped == whole)) return "dropping data changed more than the data";

  // The client's own encoders, read back by a fresh decoder.
  std::vector<uint8_t> wire;
  rfc2217::EncodeData(data, size, wire);
  const DecoderOutcome plain = Decode(wire.data(), wire.size(), false, false);
  if (plain.Data != std::vector<uint8_t>(data, data + size) || !plain.Reply.empty() ||
      !plain.Answers.empty()) {
    return "encoded data does not decode back";
  }
  // Answer codes 100-254 (255 would be IAC itself, which no com-port command is).
  const auto command = static_cast<uint8_t>(size == 0 ? 0 : data[0] % 155);
  wire.clear();
  rfc2217::AppendRequest(static_cast<uint8_t>(command + rfc2217::kServerAnswerOffset),
                         std::vector<uint8_t>(data, data + size), wire);
  const DecoderOutcome answer = Decode(wire.data(), wire.size(), false, false);
  // A subnegotiation longer than the decoder takes is a protocol error, never kept.
  if (size + 2 > rfc2217::kLongestSubnegotiation) {
    if (answer.ProtocolError.empty() || !answer.Answers.empty()) {
      return "an over-long com-port answer was not refused";
    }
    return {};
  }
  const std::vector<std::pair<int, std::vector<uint8_t>>> expected = {
      {command, std::vector<uint8_t>(data, data + size)}};
  if (answer.Answers != expected || !answer.Data.empty() || !answer.Reply.empty()) {
    return "encoded com-port answer does not decode back";
  }
  return {};
}

}  // namespace varnel::fuzz
