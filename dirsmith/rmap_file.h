#pragma once

#include <cstdint>

#include "pe/pe_headers.h"
#include "relocation_list.h"

namespace dirsmith {

// Reads an .RMAP file into `relocations` from index 0. Entries whose
// segment selects no section (slot above `sections_count`) are refused.
// Returns the number of entries, or -1 (cannot open), -2 (bad line, or an
// entry without section), -4 (read error), -6 (too many entries).
int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count);

// Writes the relocation list of `peinfo` as an .RMAP file. 0, or -1 when the
// file cannot be created or written, or a record has no section.
Status create_rmap(const char* fname_rmap, const char* fname_out, const PeFileInfo& peinfo);

}  // namespace dirsmith
