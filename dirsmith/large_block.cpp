#include "large_block.h"

#include "common/large_pages.h"

namespace dirsmith {

#if defined(__linux__)
namespace {
constexpr size_t kLargePage = size_t{2} << 20;
}  // namespace

// A block of half a large page or more takes whole large pages: the one
// fault of a large page costs less than the 256 or more of small ones.
void* allocate_large_block(size_t bytes) {
  if (bytes < kLargePage / 2) return std::malloc(bytes);
  const size_t whole_pages = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* block = nullptr;
  if (posix_memalign(&block, kLargePage, whole_pages) != 0) return nullptr;
  tabulon::advise_large_pages(block, whole_pages);
  return block;
}
#else
void* allocate_large_block(size_t bytes) { return std::malloc(bytes); }
#endif

}  // namespace dirsmith
