#pragma once

#include <cstdint>
#include <cstdio>

namespace tabulon {

// Length of a file open for reading, the position left where it was; -1 for
// no file or when the length cannot be taken (a pipe, say). 64-bit on every
// platform: `long` is 32 bits on Windows, where a file of 4 GiB and more
// would otherwise measure as its length modulo 4 GiB.
int64_t file_length_opened(std::FILE* file);

// Length of a regular file open for reading, found without moving the
// stream (so before any read, too); -1 for anything else (a device, a pipe).
int64_t regular_file_length_opened(std::FILE* file);

// Moves the stream to `offset` from the file's start, 64-bit on every
// platform; false when it cannot.
bool seek_file_to(std::FILE* file, uint64_t offset);

// Length of the regular file `fname`, found without opening it; -1 when it
// is missing or not a regular file.
int64_t regular_file_length_named(const char* fname);

}  // namespace tabulon
