// Private to the link layer: the small steps every command is made of.
#pragma once

#include <cstdint>
#include <string>

#include "link/protocol.h"

namespace varnel::steps {

// The NACK byte of the 0x79 variant.
constexpr uint8_t kNackByte = 0x1F;

// Each step that fails says why in link.LastCause, after link.CauseContext (the command under
// way); `what` names what was sent or awaited ("the address").
void Cause(Link& link, const std::string& what);

// Sends count bytes in one write; anything but all of them taken is ResultSendFailed.
ProtocolResult Send(Link& link, const uint8_t* bytes, uint32_t count, const char* what);

// Receives exactly count bytes; fewer (a time-out) or a failed read is ResultNoAnswer.
// `timedOut`, when given, tells the two apart.
ProtocolResult Receive(Link& link, uint8_t* bytes, uint32_t count, const char* what,
                       bool* timedOut = nullptr);

// Receives one acknowledge of `what`; a byte other than link.AckByte gives `refused`.
ProtocolResult ReceiveAck(Link& link, ProtocolResult refused, const char* what);

// The XOR of count bytes, folded into `start`.
uint8_t Xor(const uint8_t* bytes, uint32_t count, uint8_t start = 0);

// The flag of a known command code in `info`; null for a code the library does not know.
int32_t* FlagOf(CommandSet& flags, uint8_t code);

}  // namespace varnel::steps
