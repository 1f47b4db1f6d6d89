#pragma once

#include <cstddef>

namespace tabulon {

// A block of memory that a run fills from end to end costs the kernel a
// page fault per 4 KiB when it is first written, and in a virtual machine
// those faults can take longer than the work done in the block. This asks
// for large pages (transparent huge pages on Linux, one fault per 2 MiB)
// for the aligned 2 MiB stretches of a block placed by others (a vector's
// storage, say); elsewhere it does nothing. Only a hint: nothing fails.
void advise_large_pages(void* start, size_t length);

}  // namespace tabulon
