#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pe/pe_headers.h"
#include "relocation_list.h"

namespace dirsmith {

// Reads an .RMAP file into `relocations` from index 0. Entries whose
// segment selects no section (slot above `sections_count`) are refused.
// Returns the number of entries, or -1 (cannot open), -2 (bad line, or an
// entry without section), -4 (read error), -6 (too many entries).
int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count);

// read_rmap with the general line reader alone, which every line goes
// through that is not of the shape create_rmap writes: the same records,
// messages and result for every file, only slower.
int32_t read_rmap_general(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count);

// The line that create_rmap writes, read in one go: the bytes of a file
// from the start of a line on, and the line taken when it is exactly
//   "  SSSS:OOOOOOOO       TYPE     ; RVA=0xRRRRRRRR\n"
// with a segment that starts with 0 and selects one of `sections_count`
// sections, and the type name in upper case padded with blanks to 8
// characters (a longer name unpadded). Returns the line's length with its
// line feed and sets `entry`; 0 for anything else, `entry` unchanged.
size_t read_written_rmap_line(std::string_view bytes, int32_t sections_count, RelocationEntry& entry);

// Writes the relocation list of `peinfo` as an .RMAP file. 0, or -1 when the
// file cannot be created or written, or a record has no section.
Status create_rmap(const char* fname_rmap, const char* fname_out, const PeFileInfo& peinfo);

}  // namespace dirsmith
