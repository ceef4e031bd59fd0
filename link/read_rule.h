// The read time-out rule of every serial line, with one value T for all time-outs: a read of n
// bytes ends when the n bytes came, when no first byte came within T (a silent device), when no
// further byte came for T after the last one (a gap), or at (n + 1)·T in all. A short count is a
// time-out. T = 0 waits without limit.
//
// The POSIX line waits with poll() for as long as NextByteWaitMs says. The Win32 line gets the
// same rule from its driver: before each ReadFile it sets the COMMTIMEOUTS of
// Win32ReadCallTimeouts (return at once with whatever has arrived, or wait up to the given time
// for a first byte), and it loops like the POSIX line. The five COMMTIMEOUTS all set to T would
// wait up to (n + 1)·T for the first byte instead.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/serial_port.h"

namespace varnel {

// How long a read of `count` bytes may still wait for its next byte, rounded up to whole
// milliseconds: 0 when the read is over, -1 without a limit (T = 0).
int NextByteWaitMs(uint32_t t, uint32_t count, std::chrono::nanoseconds sinceStart,
                   std::chrono::nanoseconds sinceLastByte);

// The COMMTIMEOUTS of one ReadFile call that may wait `waitMs` (from NextByteWaitMs) for a first
// byte and returns the moment it has one. The line keeps them until the next call changes them,
// so the write fields stay those of the line's T: a write to a stalled port still ends.
CommTimeouts Win32ReadCallTimeouts(int waitMs, uint32_t t);

// The COMMTIMEOUTS a Win32 line keeps between reads: writes end at (n + 1)·T, as on POSIX.
CommTimeouts Win32LineTimeouts(uint32_t t);

}  // namespace varnel
