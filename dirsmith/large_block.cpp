#include "large_block.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dirsmith {

#if defined(__linux__)
namespace {
constexpr uintptr_t kSmallPage = 4096;
constexpr size_t kLargePage = size_t{2} << 20;
}  // namespace

void advise_large_pages(void* start, size_t length) {
  // madvise wants a start on a page boundary.
  const auto begin = (reinterpret_cast<uintptr_t>(start) + kSmallPage - 1) & ~(kSmallPage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(start) + length) & ~(kSmallPage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* allocate_large_block(size_t bytes) {
  if (bytes < kLargePage) return std::malloc(bytes);
  const size_t whole_pages = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* block = nullptr;
  if (posix_memalign(&block, kLargePage, whole_pages) != 0) return nullptr;
  advise_large_pages(block, whole_pages);
  return block;
}
#else
void advise_large_pages(void*, size_t) {}

void* allocate_large_block(size_t bytes) { return std::malloc(bytes); }
#endif

}  // namespace dirsmith
