/*
 * Places sections one behind another in memory and in the file, then writes the whole image as
 * bytes. add_section takes its addresses from the sections, alignments and headers_size as they
 * stand at the call, so those members have to be set first. build changes no member, so a test can
 * alter a section or header field in between and find its value in the image.
 */
#include "pe_builder.h"

#include <algorithm>
#include <cstring>

namespace testing_support {
namespace {

// Rounds up to a multiple: with alignment 0x1000, 0x1234 gives 0x2000 and 0x2000 stays. Alignment
// 0 returns the value as it is, avoiding a division by zero.
uint32_t align_up(uint32_t value, uint32_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

SectionSpec& PeBuilder::add_section(const std::string& name, uint32_t virt_size, uint32_t raw_size,
                                    Bytes body) {
  uint32_t next_rva = section_alignment;
  uint32_t next_raw = headers_size;
  for (const auto& s : sections) {
    // The larger size counts: RVA 0x1000 with virt_size 0x10 and raw_size 0x1200 ends at 0x2200,
    // so the next section starts at 0x3000.
    next_rva = std::max(next_rva, align_up(s.rva + std::max(s.virt_size, s.raw_size), section_alignment));
    if (s.raw_size != 0) next_raw = std::max(next_raw, align_up(s.raw_addr + s.raw_size, file_alignment));
  }
  SectionSpec section;
  section.name = name;
  section.rva = next_rva;
  section.virt_size = virt_size;
  section.raw_size = raw_size;
  section.raw_addr = raw_size == 0 ? 0 : next_raw;
  section.body = std::move(body);
  sections.push_back(std::move(section));
  // Points into the vector, so a later add_section may leave this reference dangling.
  return sections.back();
}

Bytes PeBuilder::build() const {
  const uint32_t table_end = section_header_offset(sections.size());
  size_t file_size = std::max<size_t>(table_end, headers_size);
  uint32_t image_end = section_alignment;
  for (const auto& s : sections) {
    file_size = std::max<size_t>(file_size, size_t{s.raw_addr} + std::max<size_t>(s.raw_size, s.body.size()));
    image_end = std::max(image_end, align_up(s.rva + std::max(s.virt_size, s.raw_size), section_alignment));
  }
  Bytes image(file_size, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put_le32(image, 0x3C, e_lfanew);

  const uint32_t p = e_lfanew;
  std::memcpy(&image[p], "PE\0\0", 4);
  put_le16(image, p + 0x04, 0x014C);  // i386
  put_le16(image, p + 0x06, static_cast<uint32_t>(sections.size()));
  put_le32(image, p + 0x08, timestamp);
  put_le32(image, p + 0x0C, pointer_to_symbol_table);
  // With 16 directories this is 0xE0, and p + 0x18 + 0xE0 is where section_table_offset() puts the
  // table.
  put_le16(image, p + 0x14, 0x60 + 8 * data_dir_count);
  put_le16(image, p + 0x16, characteristics);
  put_le16(image, p + 0x18, 0x010B);  // PE32
  put_le32(image, p + 0x34, image_base);
  put_le32(image, p + 0x38, section_alignment);
  put_le32(image, p + 0x3C, file_alignment);
  put_le16(image, p + 0x40, 4);  // OS version 4.0
  put_le16(image, p + 0x48, 4);  // subsystem version 4.0
  put_le32(image, p + 0x50, size_of_image != 0 ? size_of_image : image_end);
  put_le32(image, p + 0x54, headers_size);
  put_le16(image, p + 0x5C, 3);  // console
  put_le32(image, p + 0x74, data_dir_count);
  // A count above 16 stays in the header, but the entries past the array remain zero.
  for (uint32_t i = 0; i < data_dir_count && i < data_dirs.size(); ++i) {
    put_le32(image, p + 0x78 + 8 * i, data_dirs[i].first);
    put_le32(image, p + 0x78 + 8 * i + 4, data_dirs[i].second);
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    const uint32_t h = section_header_offset(i);
    // A name of eight characters fills the field with no terminator; longer ones are cut.
    std::memcpy(&image[h], s.name.data(), std::min<size_t>(8, s.name.size()));
    put_le32(image, h + 8, s.virt_size);
    put_le32(image, h + 12, s.rva);
    put_le32(image, h + 16, s.raw_size);
    put_le32(image, h + 20, s.raw_addr);
    put_le32(image, h + 36, 0x40000040);
    std::copy(s.body.begin(), s.body.end(), image.begin() + s.raw_addr);
  }
  image.insert(image.end(), overlay.begin(), overlay.end());
  return image;
}

Bytes debug_directory_entry(uint32_t pointer_to_raw_data, uint32_t size_of_data) {
  Bytes entry(28, 0);
  put_le32(entry, 12, 2);  // Type: CodeView
  put_le32(entry, 16, size_of_data);
  put_le32(entry, 24, pointer_to_raw_data);
  return entry;
}

}  // namespace testing_support
