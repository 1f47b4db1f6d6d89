#pragma once

#include <cstddef>
#include <cstdlib>

#include "common/large_pages.h"

namespace dirsmith {

// Large blocks that a run writes from end to end (the export entries, the
// relocation list, the file image) cost the kernel a page fault per 4 KiB
// when they are first written, and on a busy machine those faults take
// longer than the work done in the block. Where the system offers large
// pages (transparent huge pages on Linux) these ask for them: one fault
// per 2 MiB. Elsewhere they are plain allocations and do nothing more.

// The size of a large page, in which the blocks below come where the
// system offers large pages.
inline constexpr size_t kLargePageBytes = size_t{2} << 20;

// `bytes` of uninitialised memory, placed and marked for large pages;
// null when there is no memory. Release with std::free.
void* allocate_large_block(size_t bytes);

// For a std::unique_ptr that owns a block of allocate_large_block.
struct LargeBlockDeleter {
  void operator()(void* block) const { std::free(block); }
};

// The hint alone, for memory placed by others (a static list, a vector):
// the aligned 2 MiB stretches inside the range get large pages.
using tabulon::advise_large_pages;

}  // namespace dirsmith
