#pragma once

#include <cstdint>
#include <cstdio>

namespace tabulon {

// Length of a file open for reading, the position left where it was; -1 for
// no file or when the length cannot be taken (a pipe, say). 64-bit on every
// platform: `long` is 32 bits on Windows, where a file of 4 GiB and more
// would otherwise measure as its length modulo 4 GiB.
int64_t file_length_opened(std::FILE* file);

}  // namespace tabulon
