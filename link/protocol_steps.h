// Private to the link layer: the small steps every exchange is made of. Each returns the
// LinkResult of its step; a failure names the step (`what`: what was sent or awaited) and leaves
// the command for the caller to name (LinkResult::Within).
#pragma once

#include <cstdint>
#include <string>

#include "link/protocol.h"

namespace varnel::steps {

// Sends count bytes in one write; anything but all of them taken is ResultSendFailed.
LinkResult Send(Link& link, const uint8_t* bytes, uint32_t count, const std::string& what);

// Receives exactly count bytes; fewer (a time-out) or a failed read is ResultNoAnswer, told apart
// by the cause's kind (TimedOut or LineFailed).
LinkResult Receive(Link& link, uint8_t* bytes, uint32_t count, const std::string& what);

// Receives one acknowledge of `what`; a byte other than link.AckByte gives `refused`.
LinkResult ReceiveAck(Link& link, ProtocolResult refused, const std::string& what);

// The same acknowledge, awaited up to `workMs` beyond the port's time-out T while the device
// works (an erase, a rewrite of its option bytes); the port's time-outs are back at T after.
LinkResult ReceiveLongAck(Link& link, uint64_t workMs, const std::string& what, const char* work);

// The XOR of count bytes, folded into `start`.
uint8_t Xor(const uint8_t* bytes, uint32_t count, uint8_t start = 0);

// The flag of a known command code in `flags`; null for a code the library does not know.
int32_t* FlagOf(CommandSet& flags, uint8_t code);

}  // namespace varnel::steps
