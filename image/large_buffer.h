// A hint for large element buffers: back them with huge pages where the system offers them, so
// that filling a multi-megabyte element costs a handful of page faults instead of thousands.
// Nothing depends on the hint being taken.
#pragma once

#include <cstddef>

namespace varnel {

void AdviseLargeBuffer(void* data, size_t size);

}  // namespace varnel
