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

// read_exports_section's status for a directory refused as damaged.
inline constexpr Status kDamagedExportDirectory = -3;

// Extract mode: finds the export directory (data directory entry 0, else
// the start of ".edata") and fills the export list with its named exports
// in name table order, each as the section slot that holds its address and
// the offset inside it; what a .MAP file cannot carry goes to
// peinfo.unlisted_exports. 0 read; -2 no export directory (the file has no
// exports); kDamagedExportDirectory, with one line saying why, when a table
// or a name lies outside the image or the counts cannot be right. After a
// refusal the list and the unlisted records are empty. The names of the
// list are the image's own texts: the image stays as it is while the list
// is in use.
Status read_exports_section(const FileImage& image, PeFileInfo& peinfo);

}  // namespace dirsmith
