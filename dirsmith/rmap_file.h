#pragma once

#include <cstdint>

#include "pe/pe_headers.h"
#include "relocation_list.h"

namespace dirsmith {

// Type number 0..15 whose name equals `name` ignoring ASCII case; -1.
int32_t recognize_relocation_method(const char* name);

// Reads an .RMAP file into `relocations` from index 0. Entries whose
// segment selects no section (slot above `sections_count`) are refused.
// Returns the number of entries, or -1 (cannot open), -2 (bad line),
// -6 (too many entries).
int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count);

// Stable sort by segment, then offset.
void relocation_sort(RelocationRecords& relocations, int32_t count);

// Writes the relocation list of `peinfo` as an .RMAP file. 0 or -1.
Status create_rmap(const char* fname_rmap, const char* fname_out, const PeFileInfo& peinfo);

}  // namespace dirsmith
