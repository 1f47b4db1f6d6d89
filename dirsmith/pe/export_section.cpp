// PLACEHOLDER: replaced by the export section work.
#include "pe/export_section.h"
namespace dirsmith {
const char* const export_section_name = ".edata";
uint32_t compute_pe_export_section_size(const char*, const PeFileInfo&) { return 0; }
Status update_pe_export_section_content(FileImage&, const char*, PeFileInfo&) { return -2; }
Status create_or_update_export_section(FileImage&, const char*, PeFileInfo&) { return -2; }
Status read_exports_section(const FileImage&, PeFileInfo&) { return -2; }
}  // namespace dirsmith
