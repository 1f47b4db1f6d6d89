#pragma once

#include <cstdint>

#include "export_list.h"
#include "pe/pe_headers.h"

namespace dirsmith {

// Reads a .MAP file into `exports` from slot 0. Returns the number of
// entries, or -1 (cannot open), -2 (bad line, or an entry whose segment
// selects no section of the `sections_count` the file has), -4 (read
// error), -6 (too many entries).
int32_t read_map(const char* fname_map, ExportSlots& exports, int32_t sections_count);

// Writes the export list as a .MAP file that read_map reads back.
// 0 written, -1 cannot be created or an entry has no section, -5 write error.
Status create_map(const char* fname_map, const char* fname_out, const PeFileInfo& peinfo);

}  // namespace dirsmith
