// The base relocation table reader on a fuzzed file image, then the table
// writer fed with what was read (sorted, as the rebuild sorts the list).
#include <cstddef>
#include <cstdint>

#include "dirsmith_fuzz.h"
#include "fuzz_support.h"
#include "pe/pe_headers.h"
#include "pe/relocation_section.h"
#include "rmap_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dirsmith::FileImage image;
  dirsmith::PeFileInfo* const headers = fuzz_support::read_fuzzed_headers(data, size, image);
  if (headers == nullptr) return 0;
  dirsmith::PeFileInfo& peinfo = *headers;
  const dirsmith::Status status = dirsmith::read_relocations_section(image, peinfo);
  if (peinfo.relocations_count < 0 || peinfo.relocations_count > dirsmith::MAX_RELOCATIONS) {
    fuzz_support::fail("the relocation count left the list");
  }
  for (int32_t i = 0; i < peinfo.relocations_count; ++i) {
    const dirsmith::RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    if (entry.type == 0 || entry.type > 15) fuzz_support::fail("a read relocation has a bad type");
    if (dirsmith::section_for_segment(peinfo, entry.segment) == nullptr) {
      fuzz_support::fail("a read relocation names no section");
    }
  }
  if (status != 0) return 0;
  dirsmith::relocation_sort(peinfo.relocations, peinfo.relocations_count);
  (void)dirsmith::create_or_update_relocation_section(image, peinfo);
  return 0;
}
