// PLACEHOLDER: replaced by the PE headers work.
#include "pe/pe_headers.h"
namespace dirsmith {
Status read_sections_list(const FileImage&, PeFileInfo&) { return -2; }
int get_section_index(const char*, const PeFileInfo&) { return -1; }
int get_rva_section_index(uint32_t, const PeFileInfo&) { return -1; }
const PeSectionInfo* section_for_segment(const PeFileInfo&, uint32_t) { return nullptr; }
uint32_t align_file_section_size(const FileImage&, uint32_t size, const PeFileInfo&) { return size; }
uint32_t align_virt_section_size(const FileImage&, uint32_t size, const PeFileInfo&) { return size; }
Status set_pe_data_directory_to_section(FileImage&, const PeSectionInfo*, int, const PeFileInfo&) { return -2; }
Status pe_file_characteristics_flag_set(FileImage&, const PeFileInfo&, uint16_t, uint16_t) { return -2; }
}  // namespace dirsmith
