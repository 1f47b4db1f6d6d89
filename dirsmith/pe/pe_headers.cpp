#include "pe/pe_headers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "console.h"
#include "pe/le_fields.h"

namespace dirsmith {

namespace {

// Bytes from the PE signature up to and including NumberOfRvaAndSizes.
constexpr uint32_t kFixedHeadersSize = 120;

// e_lfanew lives in the DOS header, which is 64 bytes long.
constexpr uint32_t kOffLfanew = 0x3C;
constexpr uint32_t kDosHeaderSize = 64;

bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Locale-independent on every platform, unlike strcasecmp and _stricmp.
bool ascii_equal_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

std::unique_ptr<PeSectionInfo> make_placeholder_section() {
  try {
    auto section = std::make_unique<PeSectionInfo>();
    section->rva = kPlaceholderAddress;
    section->raw_addr = kPlaceholderAddress;
    return section;
  } catch (const std::bad_alloc&) {
    abort_on_memory_error();
  }
}

// A section header of the table: the five fields we keep.
void read_section_header(const uint8_t* header, PeSectionInfo& section) {
  size_t name_length = 0;
  while (name_length < 8 && header[name_length] != '\0') ++name_length;
  std::memcpy(section.name, header, name_length);
  section.name[name_length] = '\0';
  section.virt_size = read_int32_le_buf(header + 8);
  section.rva = read_int32_le_buf(header + 12);
  section.raw_size = read_int32_le_buf(header + 16);
  section.raw_addr = read_int32_le_buf(header + 20);
}

// Everything behind the fixed headers that a later step reads, writes or
// divides by must lie inside the image or be usable: refused here once, so
// the other operations can rely on it. `count` is NumberOfRvaAndSizes as
// stored (unsigned), so a huge value cannot turn negative first.
Status check_layout(const FileImage& image, const PeFileInfo& peinfo, uint32_t dir_count) {
  const uint8_t* pe = image.data() + peinfo.pe_header_offset;
  const uint64_t dir_bytes = uint64_t{kDataDirEntrySize} * dir_count;
  if (!image_contains(image, peinfo.data_dir_offset, dir_bytes)) {
    print_line("The PE file data directory lies outside the file!");
    print_hint("File is truncated or NumberOfRvaAndSizes is damaged.");
    return -2;
  }
  const uint64_t table_offset = peinfo.data_dir_offset + dir_bytes;
  const uint64_t table_bytes = uint64_t{kSectionHeaderSize} * static_cast<uint32_t>(peinfo.sections_count);
  if (!image_contains(image, table_offset, table_bytes)) {
    print_line("The PE file section table lies outside the file!");
    print_hint("File is truncated or NumberOfSections is damaged.");
    return -2;
  }
  if (peinfo.sections_count == 0) {
    print_line("The PE file has no sections!");
    print_hint("A new section is placed behind an existing one; add a section first.");
    return -2;
  }
  if (!is_power_of_two(read_int32_le_buf(pe + kOffFileAlignment)) ||
      !is_power_of_two(read_int32_le_buf(pe + kOffSectionAlignment))) {
    print_line("The PE file has an invalid FileAlignment or SectionAlignment!");
    print_hint("Both alignments must be powers of two; the optional header is damaged.");
    return -2;
  }
  return 0;
}

// Reads one of the two alignments afresh; 0 when the header is not there,
// which the rounding treats as "no rounding" rather than dividing by it.
uint32_t read_alignment(const FileImage& image, const PeFileInfo& peinfo, uint32_t field) {
  const uint64_t offset = uint64_t{peinfo.pe_header_offset} + field;
  if (!image_contains(image, offset, 4)) return 0;
  return read_int32_le_buf(image.data() + offset);
}

uint32_t align_up(uint32_t size, uint32_t alignment) {
  if (alignment == 0) return size;
  const uint32_t rest = size % alignment;
  return rest == 0 ? size : size + (alignment - rest);
}

// File offset of data directory entry `index`, when the directory has that
// entry and it lies inside the image.
std::optional<uint64_t> data_directory_entry_offset(const FileImage& image, const PeFileInfo& peinfo, int index) {
  if (index < 0 || index >= peinfo.data_dir_count) return std::nullopt;
  const uint64_t entry = peinfo.data_dir_offset + uint64_t{kDataDirEntrySize} * static_cast<uint32_t>(index);
  if (!image_contains(image, entry, kDataDirEntrySize)) return std::nullopt;
  return entry;
}

// Every entry is written here, after its bounds check; a refusal leaves the
// image unchanged.
Status write_data_directory_entry(FileImage& image, const PeFileInfo& peinfo, int index, uint32_t rva,
                                  uint32_t size) {
  const std::optional<uint64_t> entry = data_directory_entry_offset(image, peinfo, index);
  if (!entry) {
    std::printf("The PE file data directory doesn't have entry no %d!\n", index);
    print_hint("Reserve more space for the data directory to fix this.");
    return -2;
  }
  uint8_t* field = image.data() + *entry;
  write_int32_le_buf(field, rva);
  write_int32_le_buf(field + 4, size);
  return 0;
}

}  // namespace

Status read_sections_list(const FileImage& image, PeFileInfo& peinfo) {
  // A file shorter than the DOS header reads zeros here from the slack.
  const uint32_t lfanew =
      image.bytes.size() >= kDosHeaderSize ? read_int32_le_buf(image.data() + kOffLfanew) : 0;
  peinfo.pe_header_offset = lfanew;
  if (lfanew < kDosHeaderSize || !image_contains(image, lfanew, kFixedHeadersSize)) {
    print_line("The .DLL file has no valid 'new header'!");
    print_hint("File is truncated or header offset is invalid.");
    return -2;
  }
  const uint8_t* pe = image.data() + lfanew;
  peinfo.sections_count = static_cast<int32_t>(read_int16_le_buf(pe + kOffNumberOfSections));
  if (peinfo.sections_count >= MAX_SECTIONS_NUM) {
    print_line("The PE file has too many sections!");
    print_verbose_line("Increasing MAX_SECTIONS_NUM to above %d will fix this.", peinfo.sections_count);
    return -2;
  }
  const uint32_t dir_count = read_int32_le_buf(pe + kOffNumberOfRvaAndSizes);
  peinfo.timestamp = read_int32_le_buf(pe + kOffTimeDateStamp);
  peinfo.data_dir_offset = lfanew + kOffDataDirectory;
  peinfo.data_dir_count = static_cast<int32_t>(dir_count);
  peinfo.image_base = read_int32_le_buf(pe + kOffImageBase);
  const Status layout = check_layout(image, peinfo, dir_count);
  if (layout != 0) return layout;

  // The directory fits inside a file of at most 2 GB, so the count is
  // small and non-negative from here on.
  const uint8_t* header = image.data() + peinfo.data_dir_offset + kDataDirEntrySize * dir_count;
  for (int32_t slot = 0; slot < MAX_SECTIONS_NUM; ++slot) {
    if (slot > peinfo.sections_count) {
      peinfo.sections[slot].reset();
      continue;
    }
    peinfo.sections[slot] = make_placeholder_section();
    if (slot == 0) continue;
    read_section_header(header, *peinfo.sections[slot]);
    header += kSectionHeaderSize;
  }
  return 0;
}

int get_section_index(const char* name, const PeFileInfo& peinfo) {
  for (int slot = 0; slot <= peinfo.sections_count && slot < MAX_SECTIONS_NUM; ++slot) {
    const PeSectionInfo* section = peinfo.sections[slot].get();
    if (section != nullptr && ascii_equal_ignoring_case(section->name, name)) return slot;
  }
  return -1;
}

int get_rva_section_index(uint32_t rva, const PeFileInfo& peinfo) {
  for (int slot = 0; slot <= peinfo.sections_count && slot < MAX_SECTIONS_NUM; ++slot) {
    const PeSectionInfo* section = peinfo.sections[slot].get();
    // rva - start wraps for an rva below the section: one compare covers both ends.
    if (section != nullptr && rva - section->rva < section->virt_size) return slot;
  }
  return -1;
}

namespace {

uint32_t loaded_size(const PeSectionInfo& section) {
  return section.virt_size != 0 ? section.virt_size : section.raw_size;
}

// The file's bytes from `offset` on, at most `length` of them.
bool span_in_file(const FileImage& image, uint64_t offset, uint64_t length, FileSpan& span) {
  if (image.length <= 0 || offset >= static_cast<uint64_t>(image.length) || length == 0) return false;
  span.offset = static_cast<uint32_t>(offset);
  span.readable = static_cast<uint32_t>(std::min<uint64_t>(length, static_cast<uint64_t>(image.length) - offset));
  return true;
}

}  // namespace

int get_loaded_section_index(uint32_t rva, const PeFileInfo& peinfo) {
  for (int slot = 1; slot <= peinfo.sections_count && slot < MAX_SECTIONS_NUM; ++slot) {
    const PeSectionInfo* section = peinfo.sections[slot].get();
    if (section != nullptr && rva - section->rva < loaded_size(*section)) return slot;
  }
  return -1;
}

namespace {

// map_rva_to_file once the slot that holds `rva` is known (-1: none).
bool map_rva_in_slot(const FileImage& image, const PeFileInfo& peinfo, int slot, uint32_t rva, FileSpan& span) {
  if (slot > 0) {
    const PeSectionInfo& section = *peinfo.sections[slot];
    const uint32_t into = rva - section.rva;
    const uint32_t backed = std::min(loaded_size(section), section.raw_size);
    if (into >= backed) return false;
    return span_in_file(image, uint64_t{section.raw_addr} + into, backed - into, span);
  }
  // read_sections_list made sure that the headers up to NumberOfRvaAndSizes
  // lie in the file; SizeOfHeaders comes before it.
  const uint32_t headers = read_int32_le_buf(image.data() + peinfo.pe_header_offset + kOffSizeOfHeaders);
  if (rva >= headers) return false;
  return span_in_file(image, rva, headers - rva, span);
}

// False when the loaded memory of two sections in slots 1 ..
// sections_count shares an address, or a section runs past 4 GiB: the
// search's test of a slot wraps around there, and takes in the lowest
// addresses too.
bool loaded_sections_apart(const PeFileInfo& peinfo) {
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  std::array<std::pair<uint64_t, uint64_t>, MAX_SECTIONS_NUM> ranges{};  // [start, end)
  size_t count = 0;
  for (int slot = 1; slot <= peinfo.sections_count && slot < MAX_SECTIONS_NUM; ++slot) {
    const PeSectionInfo* section = peinfo.sections[slot].get();
    if (section == nullptr || loaded_size(*section) == 0) continue;
    const uint64_t end = uint64_t{section->rva} + loaded_size(*section);
    if (end > kFourGiB) return false;
    ranges[count++] = {section->rva, end};
  }
  std::sort(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(count));
  for (size_t i = 1; i < count; ++i) {
    if (ranges[i].first < ranges[i - 1].second) return false;
  }
  return true;
}

}  // namespace

bool map_rva_to_file(const FileImage& image, const PeFileInfo& peinfo, uint32_t rva, FileSpan& span) {
  return map_rva_in_slot(image, peinfo, get_loaded_section_index(rva, peinfo), rva, span);
}

LoadedSectionFinder::LoadedSectionFinder(const PeFileInfo& peinfo)
    : peinfo_(peinfo), may_remember_(loaded_sections_apart(peinfo)) {}

int LoadedSectionFinder::index_of(uint32_t rva) {
  if (last_slot_ > 0 && rva - last_rva_ < last_size_) return last_slot_;
  const int slot = get_loaded_section_index(rva, peinfo_);
  if (slot > 0 && may_remember_) {
    last_slot_ = slot;
    last_rva_ = peinfo_.sections[slot]->rva;
    last_size_ = loaded_size(*peinfo_.sections[slot]);
  }
  return slot;
}

bool LoadedSectionFinder::map_to_file(const FileImage& image, uint32_t rva, FileSpan& span) {
  return map_rva_in_slot(image, peinfo_, index_of(rva), rva, span);
}

const PeSectionInfo* section_for_segment(const PeFileInfo& peinfo, uint32_t segment) {
  const int32_t slot = static_cast<int32_t>(segment & 63);
  if (slot > peinfo.sections_count) return nullptr;
  return peinfo.sections[slot].get();
}

static_assert(kSegmentSlots == MAX_SECTIONS_NUM, "every slot of the section table is a segment slot");

SegmentRvas segment_rvas(const PeFileInfo& peinfo) {
  SegmentRvas segments;
  segments.sections_count = peinfo.sections_count;
  for (uint32_t slot = 0; slot < kSegmentSlots; ++slot) {
    const PeSectionInfo* section = section_for_segment(peinfo, slot);
    segments.present[slot] = section != nullptr;
    segments.base[slot] = section != nullptr ? section->rva : 0;
  }
  return segments;
}

bool section_body_inside_image(const FileImage& image, const PeSectionInfo& section, const PeFileInfo& peinfo) {
  const uint64_t table_end = peinfo.data_dir_offset +
                             uint64_t{kDataDirEntrySize} * static_cast<uint32_t>(peinfo.data_dir_count) +
                             uint64_t{kSectionHeaderSize} * static_cast<uint32_t>(peinfo.sections_count);
  return section.raw_addr >= table_end && image_contains(image, section.raw_addr, section.raw_size);
}

uint32_t align_file_section_size(const FileImage& image, uint32_t size, const PeFileInfo& peinfo) {
  return align_up(size, read_alignment(image, peinfo, kOffFileAlignment));
}

uint32_t align_virt_section_size(const FileImage& image, uint32_t size, const PeFileInfo& peinfo) {
  return align_up(size, read_alignment(image, peinfo, kOffSectionAlignment));
}

Status set_pe_data_directory(FileImage& image, const PeFileInfo& peinfo, int index, uint32_t rva,
                             uint32_t size) {
  const Status status = write_data_directory_entry(image, peinfo, index, rva, size);
  if (status == 0) print_verbose_line("PE data directory no %d set to RVA=%08lXh.", index, static_cast<unsigned long>(rva));
  return status;
}

bool pe_data_directory_holds(const FileImage& image, const PeFileInfo& peinfo, int index, uint32_t rva,
                             uint32_t size) {
  const std::optional<uint64_t> entry = data_directory_entry_offset(image, peinfo, index);
  if (!entry) return false;
  const uint8_t* field = image.data() + *entry;
  return read_int32_le_buf(field) == rva && read_int32_le_buf(field + 4) == size;
}

Status set_pe_data_directory_to_section(FileImage& image, const PeSectionInfo* section, int index,
                                        const PeFileInfo& peinfo) {
  // The whole section, not only the table inside it.
  if (section != nullptr) return set_pe_data_directory(image, peinfo, index, section->rva, section->virt_size);
  const Status status = write_data_directory_entry(image, peinfo, index, 0, 0);
  if (status == 0) print_verbose_line("PE data directory no %d cleared.", index);
  return status;
}

Status pe_file_characteristics_flag_set(FileImage& image, const PeFileInfo& peinfo,
                                        uint16_t set_bits, uint16_t clear_bits) {
  if (!image_contains(image, peinfo.pe_header_offset, kOffCharacteristics + 2)) {
    print_line("The .DLL file has no valid 'new header'!");
    return -2;
  }
  uint8_t* field = image.data() + peinfo.pe_header_offset + kOffCharacteristics;
  const uint32_t value = (read_int16_le_buf(field) | set_bits) & ~uint32_t{clear_bits};
  write_int16_le_buf(field, value);
  return 0;
}

}  // namespace dirsmith
