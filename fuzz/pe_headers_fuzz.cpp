// The PE header and section table reader, and the small operations that
// every later step builds on, on a fuzzed file image.
#include <cstddef>
#include <cstdint>

#include "dirsmith_fuzz.h"
#include "fuzz_support.h"
#include "pe/export_section.h"
#include "pe/pe_headers.h"
#include "pe/relocation_section.h"

namespace {

// Lookups by every address a header names, so that each section boundary
// is met from both sides.
void look_up_addresses(const dirsmith::PeFileInfo& peinfo) {
  for (int32_t slot = 1; slot <= peinfo.sections_count; ++slot) {
    const dirsmith::PeSectionInfo& section = *peinfo.sections[static_cast<size_t>(slot)];
    const uint32_t rva = section.rva;
    const uint32_t end = rva + section.virt_size;
    for (const uint32_t probe : {rva - 1, rva, end - 1, end}) {
      const int found = dirsmith::get_rva_section_index(probe, peinfo);
      if (found > peinfo.sections_count) fuzz_support::fail("RVA lookup beyond the section table");
    }
  }
  for (uint32_t segment : {0u, 1u, 63u, 64u, 65u, 0xFFFFu}) {
    const dirsmith::PeSectionInfo* section = dirsmith::section_for_segment(peinfo, segment);
    if (section != nullptr && static_cast<int32_t>(segment & 63) > peinfo.sections_count) {
      fuzz_support::fail("a segment beyond the section table selected a section");
    }
  }
  (void)dirsmith::get_section_index(dirsmith::export_section_name, peinfo);
  (void)dirsmith::get_section_index(dirsmith::relocations_section_name, peinfo);
}

void round_sizes(const dirsmith::FileImage& image, const dirsmith::PeFileInfo& peinfo) {
  for (const uint32_t size : {0u, 1u, 0x1FFu, 0x200u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    (void)dirsmith::align_file_section_size(image, size, peinfo);
    (void)dirsmith::align_virt_section_size(image, size, peinfo);
  }
}

// The header edits that a rebuild makes before any section is built.
void edit_headers(dirsmith::FileImage& image, const dirsmith::PeFileInfo& peinfo) {
  (void)dirsmith::pe_file_characteristics_flag_set(image, peinfo, 0x2000, 0x0001);
  const dirsmith::PeSectionInfo* first =
      peinfo.sections_count > 0 ? peinfo.sections[1].get() : nullptr;
  for (const int index : {0, 5, 15, 16}) {
    (void)dirsmith::set_pe_data_directory_to_section(image, first, index, peinfo);
    (void)dirsmith::set_pe_data_directory_to_section(image, nullptr, index, peinfo);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dirsmith::FileImage image;
  dirsmith::PeFileInfo* const headers = fuzz_support::read_fuzzed_headers(data, size, image);
  if (headers == nullptr) return 0;
  dirsmith::PeFileInfo& peinfo = *headers;
  if (peinfo.sections_count < 0 || peinfo.sections_count >= dirsmith::MAX_SECTIONS_NUM) {
    fuzz_support::fail("an accepted header holds more sections than the table has slots");
  }
  look_up_addresses(peinfo);
  round_sizes(image, peinfo);
  edit_headers(image, peinfo);
  return 0;
}
