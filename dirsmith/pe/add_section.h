#pragma once

#include <cstdint>

#include "pe/pe_headers.h"

namespace dirsmith {

// Computes the place and sizes of a new section whose content needs
// `needed` bytes, behind every existing section in memory and in the file.
// Changes nothing; fails (-2, with its message) when no sound place exists.
Status place_new_section(const FileImage& image, const PeFileInfo& peinfo, const char* name,
                         uint32_t needed, PeSectionInfo& placed);

// Inserts the 40-byte header for `section` into the section table and
// updates NumberOfSections and SizeOfImage. Does not grow the image and
// leaves `peinfo` stale: the caller reads the headers again at once.
Status add_pe_section_header_to_buf(FileImage& image, const PeSectionInfo& section,
                                    const PeFileInfo& peinfo);

// Inserts raw_size zero bytes at raw_addr, moving what follows, and follows
// up the file offsets that point into the moved bytes.
Status add_pe_section_datablock_to_buf(FileImage& image, const PeSectionInfo& section,
                                       const PeFileInfo& peinfo);

// Creating a section, the fixed sequence that the export and relocation
// sections share: place, insert header, re-read headers, insert body, set
// data directory entry `dir_index` to the new section's rva and `dir_size`,
// the size of the table that the caller writes into the body next. Stops at
// the first failure and returns its status. On success the new section is
// in `peinfo`, where the caller's content writer finds it by name.
Status create_pe_section(FileImage& image, PeFileInfo& peinfo, const char* name, uint32_t needed,
                         int dir_index, uint32_t dir_size);

}  // namespace dirsmith
