#include "large_block.h"

#include "common/large_pages.h"

namespace dirsmith {

#if defined(__linux__)
namespace {
constexpr size_t kLargePage = size_t{2} << 20;
}  // namespace

void* allocate_large_block(size_t bytes) {
  if (bytes < kLargePage) return std::malloc(bytes);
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
