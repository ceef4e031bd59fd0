/* The RAM flasher's frames: the sync bytes, the commands, the statuses of an answer, the limits
 * of a frame and the times the flasher keeps on the line. */
#pragma once

#include "flasher_registers.h"

enum { kRequestSync = 0x5A, kAnswerSync = 0xA5 };
enum { kHello = 1, kSetRate, kErase, kWrite, kChecksum, kRead, kLeave, kSync };
enum { kOk = 0, kBadFrame, kProgramError, kWriteProtected, kBadAddress, kBadCommand, kBadArgument };

#define VERSION 0x0100u
#define MAX_PAYLOAD (PAGE_SIZE + 8u)
#define FRAME_MAX (8u + MAX_PAYLOAD + 4u)
#define IDLE_RESET_MS 10000u
#define RATE_REVERT_MS 500u
#define FRAME_GAP_MS 50u
#define QUIET_MS 3u
#define MASS_ERASE 0xFFFFFFFFu
