// PLACEHOLDER: replaced by the relocation section work.
#include "pe/relocation_section.h"
namespace dirsmith {
const char* const relocations_section_name = ".reloc";
uint32_t compute_pe_relocation_section_size(const PeFileInfo&) { return 8; }
Status update_pe_relocation_section_content(FileImage&, PeFileInfo&) { return -2; }
Status create_or_update_relocation_section(FileImage&, PeFileInfo&) { return -2; }
Status read_relocations_section(const FileImage&, PeFileInfo&) { return -2; }
}  // namespace dirsmith
