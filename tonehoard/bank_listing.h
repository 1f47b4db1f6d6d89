#pragma once

// The listing of a bank's directory (tonehoard -l):
//
//   record sfxid     offset       size shares name
//        1     3          0         96      - boom.wav
//        2     0         96         48      - click\x20me.wav
//        3   255          0         96      1 boom.wav
//   3 records, 2 samples, 144 bytes of sample data
//
// One line per record from 1 on, in directory order: its number, sfxid,
// offset and size in decimal, the record whose bytes it shares ("-" for
// none) and its name as stored, then one summary line. Names are escaped so
// that a record is always one line of six fields.

#include <cstdio>
#include <string>

#include "dat_file.h"
#include "exit_codes.h"

namespace tonehoard {

// The exit code for a failed open_dat_file result.
inline int exit_code_of_dat_open(int16_t result) {
  return result == DAT_DAMAGED ? kExitBankDamaged : kExitBankUnreadable;
}

// `name` with every byte below 0x21, 0x7F and '"' as \xHH and '\' as \\;
// an empty name is "". Bytes 0x80-0xFF are kept.
std::string escape_name(const std::string& name);

// Writes the listing of `directory` to `out`.
void print_bank_listing(const DatDirectory& directory, std::FILE* out);

// Lists the bank `fname` on standard output; returns the exit code (0, or
// 3 / 4 when the bank cannot be read or is damaged, the reason printed).
int list_sound_bank(const std::string& fname);

}  // namespace tonehoard
