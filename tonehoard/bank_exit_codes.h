#pragma once

// The exit codes of listing and unpacking a bank, beside the packing codes
// of options.h (8 and 11 mean the same in every mode).

#include <cstdint>

#include "dat_file.h"

namespace tonehoard {

constexpr int EXIT_BANK_DONE = 0;
constexpr int EXIT_BANK_UNREADABLE = 3;  // the bank cannot be opened or read
constexpr int EXIT_BANK_DAMAGED = 4;     // a damaged bank, or no sound bank
constexpr int EXIT_OUTPUT_FAILED = 8;    // an output file could not be written

// The exit code for a failed open_dat_file result.
inline int exit_code_of_dat_open(int16_t result) {
  return result == DAT_DAMAGED ? EXIT_BANK_DAMAGED : EXIT_BANK_UNREADABLE;
}

}  // namespace tonehoard
