#include "pe/add_section.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "console.h"
#include "pe/le_fields.h"

namespace dirsmith {
namespace {

// Characteristics of every added section: readable initialized data,
// neither writable nor discardable.
constexpr uint32_t kNewSectionCharacteristics = 0x40000040;

// One debug directory entry; PointerToRawData is a file offset.
constexpr uint32_t kDebugEntrySize = 28;
constexpr uint32_t kOffDebugPointerToRawData = 24;

uint32_t section_table_offset(const PeFileInfo& peinfo) {
  return peinfo.data_dir_offset + kDataDirEntrySize * static_cast<uint32_t>(peinfo.data_dir_count);
}

Status refuse_body_past_end() {
  print_line("The PE file ends before its last section body does!");
  print_hint("File is truncated; a new section body would start beyond its end.");
  return -2;
}

Status refuse_file_too_large(const char* name) {
  std::printf("Adding section '%s' would make the PE file larger than 2 GB!\n", name);
  print_hint("The file image is limited to 2 GB; make the section smaller.");
  return -2;
}

Status refuse_address_space(const char* name) {
  std::printf("Section '%s' does not fit into the 32-bit address space!\n", name);
  print_hint("The sections of the file reach too far, or the section is too large.");
  return -2;
}

// The file image holds at most INT32_MAX bytes (its length is an int32_t).
bool body_fits_in_image(const FileImage& image, uint32_t raw_size) {
  return uint64_t{static_cast<uint32_t>(image.length)} + raw_size <= INT32_MAX;
}

// Adds `shift` to the file offset stored at `field` when it points at or
// behind `insert_at`, where the new body pushes the bytes up. Zero means
// "none" in every field we follow, and an offset past the end of the file
// points at nothing that moves.
void follow_up_file_offset(FileImage& image, uint64_t field, uint32_t insert_at, uint32_t shift) {
  if (!image_contains(image, field, 4)) return;
  uint8_t* where = image.data() + field;
  const uint32_t offset = read_int32_le_buf(where);
  if (offset == 0 || offset < insert_at || offset > static_cast<uint32_t>(image.length)) return;
  write_int32_le_buf(where, offset + shift);
}

// The debug directory is found by its RVA (data directory entry 6) through
// the section table; entries that do not lie in a section's raw data in the
// file cannot be followed and stay as they are.
void follow_up_debug_directory(FileImage& image, uint32_t insert_at, uint32_t shift,
                               const PeFileInfo& peinfo) {
  if (peinfo.data_dir_count <= kDirDebug) return;
  const uint8_t* entry = image.data() + peinfo.data_dir_offset + kDataDirEntrySize * kDirDebug;
  const uint32_t rva = read_int32_le_buf(entry);
  const uint32_t size = read_int32_le_buf(entry + 4);
  const int slot = get_rva_section_index(rva, peinfo);
  if (rva == 0 || size == 0 || slot <= 0) return;
  const PeSectionInfo& section = *peinfo.sections[slot];
  const uint32_t delta = rva - section.rva;
  if (delta >= section.raw_size) return;
  const uint64_t start = uint64_t{section.raw_addr} + delta;
  const uint32_t in_section = std::min(size, section.raw_size - delta);
  for (uint32_t at = 0; at + kDebugEntrySize <= in_section; at += kDebugEntrySize) {
    if (!image_contains(image, start + at, kDebugEntrySize)) return;
    follow_up_file_offset(image, start + at + kOffDebugPointerToRawData, insert_at, shift);
  }
}

// Inserting a body moves every byte from `insert_at` on; the headers hold a
// few file offsets into those bytes that must move with them: mingw-built
// files carry a COFF symbol table behind their last section, signed files a
// certificate table, and debug entries point at their data by file offset.
void follow_up_moved_offsets(FileImage& image, uint32_t insert_at, uint32_t shift,
                             const PeFileInfo& peinfo) {
  follow_up_file_offset(image, uint64_t{peinfo.pe_header_offset} + kOffPointerToSymbolTable,
                        insert_at, shift);
  if (peinfo.data_dir_count > kDirCertificate) {
    follow_up_file_offset(image, peinfo.data_dir_offset + kDataDirEntrySize * kDirCertificate,
                          insert_at, shift);
  }
  follow_up_debug_directory(image, insert_at, shift, peinfo);
}

// A section name is at most 8 bytes; an 8-byte name has no NUL.
size_t section_name_length(const char* name) {
  size_t length = 0;
  while (length < 8 && name[length] != '\0') ++length;
  return length;
}

void write_section_header(uint8_t* header, const PeSectionInfo& section) {
  std::memset(header, 0, kSectionHeaderSize);
  std::memcpy(header, section.name, section_name_length(section.name));
  write_int32_le_buf(header + 8, section.virt_size);
  write_int32_le_buf(header + 12, section.rva);
  write_int32_le_buf(header + 16, section.raw_size);
  write_int32_le_buf(header + 20, section.raw_addr);
  write_int32_le_buf(header + 36, kNewSectionCharacteristics);
}

}  // namespace

// The new section goes behind every section, in memory and in the file, so
// that it overlaps none of them and no existing body has to move. For a file
// whose table is in address order this is simply behind the last section.
Status place_new_section(const FileImage& image, const PeFileInfo& peinfo, const char* name,
                         uint32_t needed, PeSectionInfo& placed) {
  if (peinfo.sections_count < 1) {
    print_line("The PE file has no sections!");
    print_hint("A new section is placed behind an existing one; add a section first.");
    return -2;
  }
  placed = PeSectionInfo{};
  std::memcpy(placed.name, name, section_name_length(name));
  placed.raw_size = align_file_section_size(image, needed, peinfo);
  placed.virt_size = align_virt_section_size(image, placed.raw_size, peinfo);
  if (placed.raw_size < needed || placed.virt_size < placed.raw_size) return refuse_address_space(name);

  uint64_t memory_end = 0;
  uint64_t file_end = 0;
  for (int32_t slot = 1; slot <= peinfo.sections_count; ++slot) {
    const PeSectionInfo& s = *peinfo.sections[slot];
    memory_end = std::max(memory_end, uint64_t{s.rva} + std::max(s.raw_size, s.virt_size));
    file_end = std::max(file_end, uint64_t{s.raw_addr} + s.raw_size);
  }
  if (memory_end > UINT32_MAX || file_end > UINT32_MAX) return refuse_address_space(name);
  placed.rva = align_virt_section_size(image, static_cast<uint32_t>(memory_end), peinfo);
  placed.raw_addr = align_file_section_size(image, static_cast<uint32_t>(file_end), peinfo);
  if (placed.rva < memory_end || placed.raw_addr < file_end ||
      uint64_t{placed.rva} + placed.virt_size > UINT32_MAX) {
    return refuse_address_space(name);
  }

  if (placed.raw_addr > static_cast<uint32_t>(image.length)) return refuse_body_past_end();
  // Only sections without raw data: the place computed lies in the headers.
  const uint64_t table_end = section_table_offset(peinfo) +
                             uint64_t{kSectionHeaderSize} * (static_cast<uint32_t>(peinfo.sections_count) + 1);
  if (placed.raw_addr < table_end) {
    print_line("The PE file has no section body to place a new section behind!");
    print_hint("All its sections are without raw data; add the new section manually.");
    return -2;
  }
  if (!body_fits_in_image(image, placed.raw_size)) return refuse_file_too_large(name);
  return 0;
}

Status add_pe_section_header_to_buf(FileImage& image, const PeSectionInfo& section,
                                    const PeFileInfo& peinfo) {
  const int32_t count = peinfo.sections_count;
  if (count + 1 >= MAX_SECTIONS_NUM) {
    print_line("The PE file has too many sections!");
    print_verbose_line("Increasing MAX_SECTIONS_NUM to above %d will fix this.", count + 1);
    return -2;
  }
  // The headers may grow up to the first section body; a section without
  // raw data (.bss) has no body, whatever its PointerToRawData says.
  uint64_t lowest_body = static_cast<uint32_t>(image.length);
  int32_t position = 0;
  for (int32_t slot = 1; slot <= count; ++slot) {
    const PeSectionInfo& s = *peinfo.sections[slot];
    if (std::strcmp(s.name, section.name) == 0) {
      std::printf("The PE file already contains a section named '%s'!\n", s.name);
      print_hint("It is not possible to add two sections with same name.\n"
                 " Old section must be renamed or removed first.");
      return -2;
    }
    if (s.raw_size != 0) lowest_body = std::min<uint64_t>(lowest_body, s.raw_addr);
    if (s.raw_addr < section.raw_addr) position = slot;
  }
  const uint32_t table = section_table_offset(peinfo);
  if (table + uint64_t{kSectionHeaderSize} * (static_cast<uint32_t>(count) + 1) > lowest_body) {
    print_line("There's not enough free space to add new section header!");
    print_hint("Adding a new section header would overwrite body of first section.\n"
               " Add the new section manually, or reserve more space for section headers.");
    return -2;
  }

  uint8_t* at = image.data() + table + kSectionHeaderSize * static_cast<uint32_t>(position);
  std::memmove(at + kSectionHeaderSize, at, kSectionHeaderSize * static_cast<size_t>(count - position));
  write_section_header(at, section);

  uint8_t* pe = image.data() + peinfo.pe_header_offset;
  write_int16_le_buf(pe + kOffNumberOfSections, static_cast<uint32_t>(count + 1));
  // The loader wants SizeOfImage to reach the end of the last section in
  // memory; a file whose value is already larger keeps it.
  const uint64_t image_end = uint64_t{section.rva} + section.virt_size;
  if (image_end > read_int32_le_buf(pe + kOffSizeOfImage) && image_end <= UINT32_MAX) {
    write_int32_le_buf(pe + kOffSizeOfImage, static_cast<uint32_t>(image_end));
  }

  print_verbose_line("Header for new PE section no %d, '%s', created.", position + 1, section.name);
  return 0;
}

Status add_pe_section_datablock_to_buf(FileImage& image, const PeSectionInfo& section,
                                       const PeFileInfo& peinfo) {
  if (image.length < 0 || section.raw_addr > static_cast<uint32_t>(image.length)) return refuse_body_past_end();
  if (!body_fits_in_image(image, section.raw_size)) return refuse_file_too_large(section.name);
  follow_up_moved_offsets(image, section.raw_addr, section.raw_size, peinfo);
  try {
    image.bytes.insert(image.bytes.begin() + section.raw_addr, section.raw_size, uint8_t{0});
  } catch (const std::bad_alloc&) {
    abort_on_memory_error("Memory re-allocation error!");
  }
  image.length += static_cast<int32_t>(section.raw_size);
  print_verbose_line("Body for PE section '%s', created at RAW address 0x%08lX.", section.name,
                     static_cast<unsigned long>(section.raw_addr));
  return 0;
}

Status create_pe_section(FileImage& image, PeFileInfo& peinfo, const char* name, uint32_t needed,
                         int dir_index, uint32_t dir_size) {
  PeSectionInfo placed;
  Status status = place_new_section(image, peinfo, name, needed, placed);
  if (status == 0) status = add_pe_section_header_to_buf(image, placed, peinfo);
  // From here until the headers are read again, peinfo misses the new header.
  if (status == 0) status = read_sections_list(image, peinfo);
  if (status == 0) status = add_pe_section_datablock_to_buf(image, placed, peinfo);
  if (status == 0) status = set_pe_data_directory(image, peinfo, dir_index, placed.rva, dir_size);
  return status;
}

}  // namespace dirsmith
