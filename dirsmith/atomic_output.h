#pragma once

// dirsmith writes the PE file and its list files through the atomic output
// file that it shares with tonehoard.

#include "common/atomic_output.h"

namespace dirsmith {

using tabulon::commit_output_file;
using tabulon::discard_output_file;
using tabulon::open_output_file;
using tabulon::OutputFile;
using tabulon::write_back_early;

}  // namespace dirsmith
