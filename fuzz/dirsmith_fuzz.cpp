/*
 * Puts one process-wide header record and one file image into a known state before each execution.
 * A target either has the fuzzed bytes parsed as PE headers or takes the reset record and has
 * made-up sections installed in it. Both routes work on the same static object, so a new reset
 * also wipes whatever an earlier caller still refers to.
 */
#include "dirsmith_fuzz.h"

#include <limits>
#include <memory>
#include <vector>

namespace fuzz_support {

dirsmith::PeFileInfo& fresh_peinfo() {
  static const auto peinfo = std::make_unique<dirsmith::PeFileInfo>();
  dirsmith::PeFileInfo& info = *peinfo;
  info.pe_header_offset = 0;
  info.data_dir_offset = 0;
  info.data_dir_count = 0;
  info.image_base = 0;
  info.timestamp = 0;
  for (auto& slot : info.sections) slot.reset();
  info.sections_count = 0;
  dirsmith::clear_export_slots(info.exports);
  info.exports_count = 0;
  dirsmith::clear_unlisted_exports(info.unlisted_exports);
  info.relocations_count = 0;
  return info;
}

dirsmith::FileImage image_from(const uint8_t* data, size_t size) {
  const size_t kept = size < static_cast<size_t>(std::numeric_limits<int32_t>::max())
                          ? size
                          : static_cast<size_t>(std::numeric_limits<int32_t>::max());
  return dirsmith::make_file_image(std::vector<uint8_t>(data, data + kept));
}

dirsmith::PeFileInfo* read_fuzzed_headers(const uint8_t* data, size_t size, dirsmith::FileImage& image) {
  dirsmith::PeFileInfo& peinfo = fresh_peinfo();
  image = image_from(data, size);
  return dirsmith::read_sections_list(image, peinfo) == 0 ? &peinfo : nullptr;
}

void install_plain_sections(dirsmith::PeFileInfo& peinfo, int32_t count) {
  // Slot 0 is the placeholder and real sections start at 1, hence the inclusive bound: a count of
  // 2 fills slots 0, 1 and 2, the last at 0x20000. `count` must therefore stay below the number of
  // slots.
  for (int32_t slot = 0; slot <= count; ++slot) {
    auto section = std::make_unique<dirsmith::PeSectionInfo>();
    section->rva = slot == 0 ? dirsmith::kPlaceholderAddress : static_cast<uint32_t>(slot) * 0x10000;
    section->raw_addr = section->rva;
    section->virt_size = slot == 0 ? 0 : 0x10000;
    section->raw_size = section->virt_size;
    peinfo.sections[static_cast<size_t>(slot)] = std::move(section);
  }
  peinfo.sections_count = count;
  peinfo.image_base = 0x400000;
}

}  // namespace fuzz_support
