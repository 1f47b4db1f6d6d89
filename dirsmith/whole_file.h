#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "file_image.h"
#include "pe/pe_headers.h"

namespace dirsmith {

// A message as a line of its own on standard output.
void print_message_line(const char* text);

// The second line of a failure, saying how to fix it: verbose mode only.
void print_verbose_hint(const char* text);

// Prints "Memory allocation error!" and aborts: running out of memory for
// a file name or a list entry leaves nothing sensible to do.
[[noreturn]] void abort_on_memory_error();

// Large blocks that a run writes from end to end (the export entries, the
// relocation list, the file image) cost the kernel a page fault per 4 KiB
// when they are first written, and on a busy machine those faults take
// longer than the work done in the block. Where the system offers large
// pages (transparent huge pages on Linux) these ask for them: one fault
// per 2 MiB. Elsewhere they are plain allocations and do nothing more.

// `bytes` of uninitialised memory, placed and marked for large pages;
// null when there is no memory. Release with std::free.
void* allocate_large_block(size_t bytes);

// For a std::unique_ptr that owns a block of allocate_large_block.
struct LargeBlockDeleter {
  void operator()(void* block) const { std::free(block); }
};

// The hint alone, for memory placed by others (a static list, a vector):
// the aligned 2 MiB stretches inside the range get large pages.
void advise_large_pages(void* start, size_t length);

// Loads the whole file into `image`, with kImageSlack zero bytes behind it.
// Returns the length (1 or more), or with `image` left empty: -1 cannot
// open, -3 no memory, -4 read error (also an empty file, and a file of
// 2 GiB or more, whose length a signed 32-bit count cannot hold).
int32_t read_file_to_memory(const char* fname, FileImage& image);

// Writes the image's `length` bytes and releases the image: `image` is
// empty afterwards in every case. The file appears only when complete (an
// in-place rebuild keeps its input on failure). 0 written, -1 cannot be
// created, -5 write error.
Status write_file_from_memory(const char* fname, FileImage& image);

}  // namespace dirsmith
