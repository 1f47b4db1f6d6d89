// PLACEHOLDER: replaced by the section adding work.
#include "pe/add_section.h"
namespace dirsmith {
Status place_new_section(const FileImage&, const PeFileInfo&, const char*, uint32_t, PeSectionInfo&) { return -2; }
Status add_pe_section_header_to_buf(FileImage&, const PeSectionInfo&, const PeFileInfo&) { return -2; }
Status add_pe_section_datablock_to_buf(FileImage&, const PeSectionInfo&, const PeFileInfo&) { return -2; }
Status create_pe_section(FileImage&, PeFileInfo&, const char*, uint32_t, int, PeSectionInfo&) { return -2; }
}  // namespace dirsmith
