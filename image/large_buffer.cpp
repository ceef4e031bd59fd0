// Huge-page hint for large element buffers (Linux); elsewhere it does nothing.
#include "image/large_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace varnel {

void AdviseLargeBuffer(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr size_t kWorthIt = size_t{4} << 20;
  constexpr uintptr_t kPage = 4096;
  if (data == nullptr || size < kWorthIt) return;
  // The whole pages inside the buffer, reached from `data` by pointer arithmetic.
  const uintptr_t base = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (base + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (base + size) & ~(kPage - 1);
  if (end > start) madvise(static_cast<char*>(data) + (start - base), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace varnel
