#pragma once

// dirsmith writes the PE file and its list files through the atomic output
// file that it shares with tonehoard.

#include <cstdint>

#include "common/atomic_output.h"

namespace dirsmith {

// dirsmith's outputs are the last ones of its run, and the run's end waits
// while the blocks of the files they replace are freed behind their
// writeback: handed to the disk from their first MiB on (write_back_early),
// outputs of a few MiB leave less of it to wait for.
inline constexpr uint64_t kOutputWriteBackStep = 1u << 20;

using tabulon::commit_output_file;
using tabulon::discard_output_file;
using tabulon::open_output_file;
using tabulon::OutputFile;
using tabulon::write_back_early;

}  // namespace dirsmith
