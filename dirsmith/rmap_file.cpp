// PLACEHOLDER: replaced by the .RMAP work.
#include "rmap_file.h"
namespace dirsmith {
const char* const relocation_methods[16] = {"ABSOLUTE", "HIGH", "LOW", "HIGHLOW", "HIGHADJ", "MIPS_JMPADDR", "TYPE6", "TYPE7",
  "TYPE8", "IA64_IMM64", "DIR64", "TYPE11", "TYPE12", "TYPE13", "TYPE14", "TYPE15"};
int32_t recognize_relocation_method(const char*) { return -1; }
int32_t read_rmap(const char*, RelocationRecords&, int32_t) { return -1; }
void relocation_sort(RelocationRecords&, int32_t) {}
Status create_rmap(const char*, const char*, const PeFileInfo&) { return -1; }
}  // namespace dirsmith
