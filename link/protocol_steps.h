// Private to the link layer: the small steps every command is made of.
#pragma once

#include <cstdint>

#include "link/protocol.h"

namespace varnel::steps {

// Sends count bytes in one write; anything but all of them taken is ResultSendFailed.
ProtocolResult Send(CRS232& port, const uint8_t* bytes, uint32_t count);

// Receives exactly count bytes; fewer (a time-out) or a failed read is ResultNoAnswer.
ProtocolResult Receive(CRS232& port, uint8_t* bytes, uint32_t count);

// Receives one acknowledge; a byte other than ackByte gives `refused`.
ProtocolResult ReceiveAck(CRS232& port, uint8_t ackByte, ProtocolResult refused);

// The XOR of count bytes, folded into `start`.
uint8_t Xor(const uint8_t* bytes, uint32_t count, uint8_t start = 0);

// The flag of a known command code in `info`; null for a code the library does not know.
int32_t* FlagOf(CommandSet& flags, uint8_t code);

}  // namespace varnel::steps
