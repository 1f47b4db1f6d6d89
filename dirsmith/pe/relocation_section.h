#pragma once

#include <cstdint>

#include "pe/pe_headers.h"

namespace dirsmith {

extern const char* const relocations_section_name;  // ".reloc"

// Bytes the base relocation table built from the (sorted) list needs,
// end block included; 0 when a record's segment selects no section.
uint32_t compute_pe_relocation_section_size(const PeFileInfo& peinfo);

// Writes the table into the existing ".reloc" section.
Status update_pe_relocation_section_content(FileImage& image, PeFileInfo& peinfo);

// Reuses ".reloc" when it is large enough, else creates it; then fills it.
Status create_or_update_relocation_section(FileImage& image, PeFileInfo& peinfo);

// Extract mode: decodes the ".reloc" table into the relocation list.
Status read_relocations_section(const FileImage& image, PeFileInfo& peinfo);

}  // namespace dirsmith
