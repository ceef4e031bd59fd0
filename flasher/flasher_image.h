// The RAM flasher's image (flasher.c, built for the device and embedded by the build) and the
// facts the loader needs to load and start it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel::flasher {

extern const uint8_t kImage[];
extern const size_t kImageSize;

// Where the image is written and started (GO takes its first two words as stack and entry).
constexpr uint32_t kLoadAddress = 0x20000200;
// The image's header: a word "VNFL" at kMagicOffset, and at kRateOffset the line rate (in baud,
// little-endian) the flasher opens USART1 at, patched by the loader before it loads the image.
constexpr size_t kMagicOffset = 8;
constexpr uint32_t kMagic = 0x4C464E56;
constexpr size_t kRateOffset = 12;
constexpr size_t kMaxImageSize = 4096;

}  // namespace varnel::flasher
