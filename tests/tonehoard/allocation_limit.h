#pragma once

// The seam for memory that cannot be had: while a test sets it, every
// allocation of this many bytes or more fails as a full address space makes
// it fail (std::bad_alloc, errno ENOMEM). The test program's operator new
// (bank_stream_test.cpp) honours it for the whole program.

#include <cstddef>
#include <cstdint>

namespace tonehoard_testing {

extern size_t fail_allocations_from;

// Sets the limit while it lives: inside the captured operation, since the
// capture and the checks allocate as well.
class AllocationLimit {
 public:
  explicit AllocationLimit(size_t limit) { fail_allocations_from = limit; }
  ~AllocationLimit() { fail_allocations_from = SIZE_MAX; }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace tonehoard_testing
