#pragma once

// Copies the bytes of an opened sample file into the bank as they are read,
// never holding more than one piece of them: on Linux the kernel moves them
// from file to file (copy_file_range) where it can, elsewhere, and for what
// the kernel does not move, they pass through one reused buffer in pieces
// small enough to stay in the processor's cache.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wav_reader.h"

namespace tonehoard {

// Copies the bytes of `sample`, then its zero padding, to `out` at its
// position `out_position`; with no `out`, only reads them. False when they
// cannot be read (the reason is printed for `fname`, as the reader prints
// it). A failed write leaves its errno in `write_error` and the rest of the
// sample is only read; `write_error` stays 0 when every write succeeded.
bool copy_sample_bytes(const std::string& fname, OpenedSample& sample, std::FILE* out, uint64_t out_position,
                       std::vector<uint8_t>& buffer, int& write_error);

}  // namespace tonehoard
