#include "common/large_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tabulon {

#if defined(__linux__)
void advise_large_pages(void* start, size_t length) {
  constexpr uintptr_t page = 4096;
  // The hint applies to whole pages from a page boundary; the stretches of
  // 2 MiB within them are the kernel's to find.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
#else
void advise_large_pages(void*, size_t) {}
#endif

}  // namespace tabulon
