// The rates of a termios line: the standard speeds, any other rate in baud (Linux), the rate the
// driver set, and the low-latency request of a USB adapter. Private to the POSIX serial port.
#pragma once

#include <termios.h>

#include <cstdint>

namespace varnel {

// The termios constant of a standard rate; false when `baud` has none.
bool SpeedConstant(int32_t baud, speed_t& speed);
// Sets `baud` as the number itself, for both directions; false where that cannot be done.
bool SetOtherRate(int fd, int32_t baud);
// The output rate the driver has set, in baud; -1 when it cannot be read.
int64_t RateSet(int fd);
// Asks the driver to hand received bytes on at once (setserial's low_latency); quietly nothing
// on a line that has no such setting.
void RequestLowLatency(int fd);

}  // namespace varnel
