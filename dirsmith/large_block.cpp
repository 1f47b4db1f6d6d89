#include "large_block.h"

#include "common/large_pages.h"

namespace dirsmith {

#if defined(__linux__)
// A block of half a large page or more takes whole large pages: the one
// fault of a large page costs less than the 256 or more of small ones.
void* allocate_large_block(size_t bytes) {
  if (bytes < kLargePageBytes / 2) return std::malloc(bytes);
  const size_t whole_pages = (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  void* block = nullptr;
  if (posix_memalign(&block, kLargePageBytes, whole_pages) != 0) return nullptr;
  tabulon::advise_large_pages(block, whole_pages);
  return block;
}
#else
void* allocate_large_block(size_t bytes) { return std::malloc(bytes); }
#endif

}  // namespace dirsmith
