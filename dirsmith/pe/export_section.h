#pragma once

#include <cstdint>

#include "pe/pe_headers.h"

namespace dirsmith {

extern const char* const export_section_name;  // ".edata"

// Bytes the export data needs: directory, three tables, module name and
// names (the closing text and spare room are not counted).
uint32_t compute_pe_export_section_size(const char* modname, const PeFileInfo& peinfo);

// Writes directory, tables, module name and names into the existing
// ".edata" section.
Status update_pe_export_section_content(FileImage& image, const char* modname, PeFileInfo& peinfo);

// Reuses ".edata" when it is large enough, else creates it; then fills it.
Status create_or_update_export_section(FileImage& image, const char* modname, PeFileInfo& peinfo);

// Extract mode: one empty entry per function the export directory declares.
Status read_exports_section(const FileImage& image, PeFileInfo& peinfo);

}  // namespace dirsmith
