#include "pe/export_section.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "export_list.h"
#include "list_chars.h"
#include "pe/add_section.h"
#include "pe/le_fields.h"

namespace dirsmith {

const char* const export_section_name = ".edata";

namespace {

// Closes the section's raw data when 51 bytes or more are left over.
constexpr char export_end_str[] = "Blessed are those who have not seen and yet believe";
constexpr uint32_t kEndTextLength = sizeof export_end_str - 1;

constexpr uint32_t kExportDirectorySize = 40;
// Room that the names must have beyond the fixed part of the section.
constexpr int64_t kMinNameRoom = 255;

// Where everything lies, as offsets from the start of the section. The
// fixed part (directory, tables, module name) ends where the names begin.
struct ExportLayout {
  uint32_t count = 0;               // n, the slots of each table
  uint32_t address_table = 0;       // 40: n u32 RVAs
  uint32_t ordinal_table = 0;       // 40 + 4n: n u16 ordinals
  uint32_t name_pointer_table = 0;  // 40 + 6n: n u32 name RVAs
  uint32_t module_name = 0;         // 40 + 10n
  uint32_t names = 0;               // 40 + 10n + M
};

// M: the module name with its NUL, rounded up to a multiple of 8.
uint64_t module_name_room(const char* modname) { return (std::strlen(modname) + 1 + 7) / 8 * 8; }

// n is at most MAX_EXPORTS; only a module name of gigabytes could push the
// fixed part past 32 bits, and then it saturates and is refused as too big.
uint32_t saturate(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

ExportLayout layout_exports(const char* modname, const PeFileInfo& peinfo) {
  ExportLayout layout;
  layout.count = static_cast<uint32_t>(std::max(peinfo.exports_count, 0));
  layout.address_table = kExportDirectorySize;
  layout.ordinal_table = layout.address_table + 4 * layout.count;
  layout.name_pointer_table = layout.ordinal_table + 2 * layout.count;
  layout.module_name = layout.name_pointer_table + 4 * layout.count;
  layout.names = saturate(uint64_t{layout.module_name} + module_name_room(modname));
  return layout;
}

const ExportEntry* entry_at(const PeFileInfo& peinfo, uint32_t slot) { return peinfo.exports[slot]; }

int find_export_section(const PeFileInfo& peinfo) {
  // Slot 0 is the placeholder, never a section of the file.
  const int slot = get_section_index(export_section_name, peinfo);
  return slot > 0 ? slot : -1;
}

Status refuse_missing_section(const char* hint) {
  std::printf("Cannot locate entry '%s' in section headers!\n", export_section_name);
  print_hint(hint);
  return -2;
}

void print_section_size(const PeSectionInfo& section) {
  print_verbose_line("Section size is %ld bytes (%08lXh).", static_cast<long>(section.raw_size),
                     static_cast<unsigned long>(section.raw_size));
}

void print_section_located(const char* format, const PeSectionInfo& section) {
  std::printf(format, export_section_name, static_cast<unsigned long>(section.raw_addr));
  print_section_size(section);
}

Status refuse_outside_file(const char* format) {
  std::printf(format, export_section_name);
  print_hint("File is truncated or its section table is damaged.");
  return -2;
}

// Places the names back to back from layout.names on and sets each entry's
// name_rva. Returns how many were placed; the first name that does not fit
// and every one after it leave the export list, so that the list (and the
// .DEF file made from it) names exactly the exports the section holds.
uint32_t place_export_names(uint8_t* body, const PeSectionInfo& section, const ExportLayout& layout,
                            PeFileInfo& peinfo, uint32_t& pos) {
  const uint32_t end = section.raw_size;
  pos = layout.names;
  uint32_t placed = 0;
  for (; placed < layout.count && peinfo.exports[placed] != nullptr; ++placed) {
    prefetch_dstname_ahead(peinfo.exports, static_cast<int32_t>(placed), static_cast<int32_t>(layout.count));
    ExportEntry& entry = *peinfo.exports[placed];
    entry.name_rva = section.rva + pos;
    const uint32_t length = entry.dstname_length;
    if (uint64_t{pos} + length >= end) {
      std::printf("Function names space exceeded on func. %ld!\n", static_cast<long>(placed));
      print_hint("Cut the .MAP file or make bigger section to fix this.");
      for (uint32_t k = placed; k < layout.count; ++k) peinfo.exports[k] = nullptr;
      break;
    }
    std::memcpy(body + pos, entry.dstname, length + 1);
    pos += length + 1;
  }
  return placed;
}

// The export directory (40 bytes) and its three tables. For one export "Run"
// at 0001:00000010 (section 1 at RVA 0x1000), module "game", section at RVA
// 0x5000:
//   0x00  00000000  Characteristics
//   0x04  ........  TimeDateStamp: the time of the run
//   0x08  0000 0000 MajorVersion, MinorVersion
//   0x0C  00005032  Name: module name at 40 + 10n
//   0x10  00000001  Base
//   0x14  00000001  NumberOfFunctions: the names placed
//   0x18  00000001  NumberOfNames: the same
//   0x1C  00005028  AddressOfFunctions at 40
//   0x20  0000502E  AddressOfNames at 40 + 6n
//   0x24  0000502C  AddressOfNameOrdinals at 40 + 4n
//   0x28  00001010  address table: section rva + offset per slot
//   0x2C  0000      ordinal table: the slot number
//   0x2E  0000503A  name pointer table: name_rva per slot
//   0x32  "game" 00 00 00 00   module name, zero-filled to M = 8
//   0x3A  "Run" 00             names in list order: 62 bytes used
// Names are in list order, which is sorted, so the name pointer table is in
// the ascending order that lookup by name needs. An empty slot (a dropped
// name) is 0 in every table.
void write_export_directory(uint8_t* body, const PeSectionInfo& section, const ExportLayout& layout,
                            uint32_t placed) {
  std::memset(body, 0, kExportDirectorySize);
  write_int32_le_buf(body + 4, static_cast<uint32_t>(std::time(nullptr)));
  write_int32_le_buf(body + 12, section.rva + layout.module_name);
  write_int32_le_buf(body + 16, 1);
  write_int32_le_buf(body + 20, placed);
  write_int32_le_buf(body + 24, placed);
  write_int32_le_buf(body + 28, section.rva + layout.address_table);
  write_int32_le_buf(body + 32, section.rva + layout.name_pointer_table);
  write_int32_le_buf(body + 36, section.rva + layout.ordinal_table);
  print_verbose_line("Export section header updated.");
}

void write_export_tables(uint8_t* body, const ExportLayout& layout, const PeFileInfo& peinfo) {
  for (uint32_t i = 0; i < layout.count; ++i) {
    const ExportEntry* entry = entry_at(peinfo, i);
    write_int16_le_buf(body + layout.ordinal_table + 2 * i, entry != nullptr ? i : 0);
  }
  print_verbose_line("Created %ld function export ordinals in .DLL.", static_cast<long>(layout.count));
  const SegmentRvas segments = segment_rvas(peinfo);
  for (uint32_t i = 0; i < layout.count; ++i) {
    const ExportEntry* entry = entry_at(peinfo, i);
    const uint32_t rva = entry != nullptr ? segments.rva(*entry) : 0;
    write_int32_le_buf(body + layout.address_table + 4 * i, rva);
  }
  print_verbose_line("Created %ld function addresses in .DLL.", static_cast<long>(layout.count));
  for (uint32_t i = 0; i < layout.count; ++i) {
    const ExportEntry* entry = entry_at(peinfo, i);
    write_int32_le_buf(body + layout.name_pointer_table + 4 * i, entry != nullptr ? entry->name_rva : 0);
  }
  print_verbose_line("Placed %ld function name offsets in .DLL.", static_cast<long>(layout.count));
}

// Writes the whole content into ".edata".
Status write_export_section_content(FileImage& image, const char* modname, PeFileInfo& peinfo) {
  const ExportLayout layout = layout_exports(modname, peinfo);
  const int slot = find_export_section(peinfo);
  if (slot < 0) return refuse_missing_section("Create the export section, or rename it to fix the problem.");
  const PeSectionInfo section = *peinfo.sections[slot];
  print_section_located("Export section '%s' located at RAW %08lXh.\n", section);
  if (!section_body_inside_image(image, section, peinfo)) {
    return refuse_outside_file("Export section '%s' overlaps the headers or lies outside the file!\n");
  }
  if (int64_t{section.raw_size} - layout.names < kMinNameRoom) {
    std::printf("Cannot put %d entries in small export section!\n", static_cast<int>(layout.count));
    print_hint("Cut the .MAP file or make bigger section to fix this.");
    return -2;
  }
  // The .MAP reader refuses segments that select an empty slot; nothing
  // here may read through one either.
  if (!every_export_has_section(peinfo.exports, peinfo.exports_count, segment_rvas(peinfo))) return -2;

  // At this point the content fits: nothing below can fail.
  uint8_t* body = image.data() + section.raw_addr;
  const uint32_t module_room = layout.names - layout.module_name;
  std::memset(body + layout.module_name, 0, module_room);
  std::memcpy(body + layout.module_name, modname, std::strlen(modname));

  uint32_t pos = 0;
  const uint32_t placed = place_export_names(body, section, layout, peinfo, pos);
  const uint32_t end = section.raw_size;
  if (end - pos >= kEndTextLength) {
    std::memset(body + pos, 0, end - kEndTextLength - pos);
    std::memcpy(body + end - kEndTextLength, export_end_str, kEndTextLength);
  }
  std::printf("Created %ld function export names in .DLL.\n", static_cast<long>(placed));

  write_export_directory(body, section, layout, placed);
  write_export_tables(body, layout, peinfo);
  // Directory, tables, module name and names; the closing text is free room.
  const uint32_t used = pos;
  std::printf("Used %ld bytes in the export section; %ld remain free.\n", static_cast<long>(used),
              static_cast<long>(end - used));
  return 0;
}

}  // namespace

uint32_t compute_pe_export_section_size(const char* modname, const PeFileInfo& peinfo) {
  const ExportLayout layout = layout_exports(modname, peinfo);
  uint64_t size = layout.names;
  for (uint32_t i = 0; i < layout.count; ++i) {
    const ExportEntry* entry = entry_at(peinfo, i);
    if (entry != nullptr) size += entry->dstname_length + 1u;
  }
  return saturate(size);
}

Status update_pe_export_section_content(FileImage& image, const char* modname, PeFileInfo& peinfo) {
  return write_export_section_content(image, modname, peinfo);
}

Status create_or_update_export_section(FileImage& image, const char* modname, PeFileInfo& peinfo) {
  const uint32_t needed = compute_pe_export_section_size(modname, peinfo);
  const int slot = find_export_section(peinfo);
  if (slot > 0) {
    // A section of the file keeps its header and its data directory entry.
    const uint32_t raw_size = peinfo.sections[slot]->raw_size;
    if (raw_size < needed) {
      std::printf("Export section '%s' has only %d bytes, but %d bytes are needed.\n", export_section_name,
                  static_cast<int>(raw_size), static_cast<int>(needed));
      print_hint("Section is too small. Remove some MAP entries,\n or delete the section to allow its re-creation.");
      return -2;
    }
    return update_pe_export_section_content(image, modname, peinfo);
  }

  // A new section gets room for the names beyond the fixed part even when
  // they are short, so that the content writer accepts it. Every name fits
  // into it, so the export data written is exactly `needed` bytes, and the
  // entry covers that alone: a Size reaching past the raw data makes tools
  // (objdump among them) reject the table.
  const uint32_t fixed = layout_exports(modname, peinfo).names;
  const uint32_t request = std::max(needed, saturate(uint64_t{fixed} + kMinNameRoom));
  const Status status = create_pe_section(image, peinfo, export_section_name, request, kDirExport, needed);
  if (status != 0) return status;
  return write_export_section_content(image, modname, peinfo);
}

// ---- Reading the export directory (extract mode) ----------------------------

namespace {

constexpr Status kDamagedDirectory = kDamagedExportDirectory;

// Ordinals are 16-bit wherever a program names one, so no address table
// slot beyond these can be reached.
constexpr uint32_t kMaxFunctions = 65536;
// A rebuild takes MAX_EXPORTS - 1 entries from a .MAP file.
constexpr uint32_t kMaxNames = MAX_EXPORTS - 1;
// The longest name that a rebuild exports unchanged (its dstname limit).
constexpr size_t kMaxListedName = 254;
// A name or forwarder text is looked for its zero this far at most, so
// that a damaged file with thousands of names over one long run of bytes
// costs no more than reading the file once.
constexpr uint32_t kMaxTextScan = 65536;

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// The fields of the 40-byte directory that reading uses.
struct ExportDirectory {
  uint32_t rva = 0;        // where the directory lies
  uint64_t end = 0;        // rva + its Size: an address in [rva, end) is a forwarder
  uint32_t base = 0;       // ordinal of address table slot 0
  uint32_t functions = 0;  // slots of the address table
  uint32_t names = 0;      // slots of the name pointer and ordinal tables
  uint32_t address_table = 0;
  uint32_t name_table = 0;
  uint32_t ordinal_table = 0;
};

// The three tables, where they lie in the file image.
struct ExportTables {
  const uint8_t* addresses = nullptr;
  const uint8_t* names = nullptr;
  const uint8_t* ordinals = nullptr;
};

Status refuse_damaged_directory() {
  print_hint("The export directory is damaged; no .MAP file is written from part of it.");
  return kDamagedDirectory;
}

ExportDirectory parse_export_directory(const uint8_t* bytes, uint32_t rva, uint64_t end) {
  ExportDirectory dir;
  dir.rva = rva;
  dir.end = end;
  dir.base = read_int32_le_buf(bytes + 16);
  dir.functions = read_int32_le_buf(bytes + 20);
  dir.names = read_int32_le_buf(bytes + 24);
  dir.address_table = read_int32_le_buf(bytes + 28);
  dir.name_table = read_int32_le_buf(bytes + 32);
  dir.ordinal_table = read_int32_le_buf(bytes + 36);
  return dir;
}

// Through data directory entry 0, as loaders find it: in whichever section
// it lies, or in the headers.
Status locate_directory_by_entry(const FileImage& image, const PeFileInfo& peinfo, uint32_t rva, uint32_t size,
                                 ExportDirectory& dir) {
  if (uint64_t{rva} + std::max(size, kExportDirectorySize) > kFourGiB) {
    std::printf("Export directory at RVA %08lXh wraps past 4 GiB!\n", static_cast<unsigned long>(rva));
    return refuse_damaged_directory();
  }
  FileSpan span;
  if (!map_rva_to_file(image, peinfo, rva, span) || span.readable < kExportDirectorySize) {
    std::printf("Export directory at RVA %08lXh lies outside the image!\n", static_cast<unsigned long>(rva));
    return refuse_damaged_directory();
  }
  const int slot = get_loaded_section_index(rva, peinfo);
  if (slot > 0) {
    const PeSectionInfo& section = *peinfo.sections[slot];
    std::printf("Exports section '%s' located at RAW %08lXh.\n", section.name, static_cast<unsigned long>(span.offset));
    print_section_size(section);
  } else {
    std::printf("Export directory located in the PE headers at RAW %08lXh.\n", static_cast<unsigned long>(span.offset));
  }
  dir = parse_export_directory(image.data() + span.offset, rva, uint64_t{rva} + size);
  return 0;
}

// Without entry 0 the directory is taken to open ".edata", whose whole
// memory counts as the directory's range.
Status locate_directory_in_edata(const FileImage& image, const PeFileInfo& peinfo, ExportDirectory& dir) {
  const int slot = find_export_section(peinfo);
  if (slot < 0) return refuse_missing_section("To fix the problem, create exports section or rename it.");
  const PeSectionInfo& section = *peinfo.sections[slot];
  print_section_located("Exports section '%s' located at RAW %08lXh.\n", section);
  if (!image_contains(image, section.raw_addr, kExportDirectorySize)) {
    refuse_outside_file("Export directory in section '%s' lies outside the file!\n");
    return kDamagedDirectory;
  }
  const uint32_t memory = section.virt_size != 0 ? section.virt_size : section.raw_size;
  dir = parse_export_directory(image.data() + section.raw_addr, section.rva, uint64_t{section.rva} + memory);
  return 0;
}

// 0 found, -2 the file has no export directory, kDamagedDirectory.
Status locate_export_directory(const FileImage& image, const PeFileInfo& peinfo, ExportDirectory& dir) {
  uint32_t rva = 0;
  uint32_t size = 0;
  // read_sections_list made sure that the data directory lies in the file.
  if (peinfo.data_dir_count > kDirExport) {
    const uint8_t* entry = image.data() + peinfo.data_dir_offset + kDataDirEntrySize * kDirExport;
    rva = read_int32_le_buf(entry);
    size = read_int32_le_buf(entry + 4);
  }
  if (rva != 0) return locate_directory_by_entry(image, peinfo, rva, size, dir);
  return locate_directory_in_edata(image, peinfo, dir);
}

Status check_directory_counts(const ExportDirectory& dir) {
  if (dir.names > kMaxNames) {
    std::printf("Export directory lists %lu names, more than the %lu supported!\n",
                static_cast<unsigned long>(dir.names), static_cast<unsigned long>(kMaxNames));
    return refuse_damaged_directory();
  }
  if (dir.functions > kMaxFunctions) {
    std::printf("Export directory lists %lu functions, more than the %lu that ordinals reach!\n",
                static_cast<unsigned long>(dir.functions), static_cast<unsigned long>(kMaxFunctions));
    return refuse_damaged_directory();
  }
  return 0;
}

// Points `table` at the `bytes` bytes of a table at `rva`; a table of no
// bytes is not looked up (its RVA may be anything).
Status map_table(const FileImage& image, const PeFileInfo& peinfo, const char* what, uint32_t rva,
                 uint64_t bytes, const uint8_t*& table) {
  table = nullptr;
  if (bytes == 0) return 0;
  if (uint64_t{rva} + bytes > kFourGiB) {
    std::printf("Export %s table at RVA %08lXh wraps past 4 GiB!\n", what, static_cast<unsigned long>(rva));
    return refuse_damaged_directory();
  }
  FileSpan span;
  if (!map_rva_to_file(image, peinfo, rva, span) || span.readable < bytes) {
    std::printf("Export %s table at RVA %08lXh runs past the image!\n", what, static_cast<unsigned long>(rva));
    return refuse_damaged_directory();
  }
  table = image.data() + span.offset;
  return 0;
}

Status map_export_tables(const FileImage& image, const PeFileInfo& peinfo, const ExportDirectory& dir,
                         ExportTables& tables) {
  Status status = map_table(image, peinfo, "address", dir.address_table, uint64_t{4} * dir.functions, tables.addresses);
  if (status == 0) status = map_table(image, peinfo, "name pointer", dir.name_table, uint64_t{4} * dir.names, tables.names);
  if (status == 0) status = map_table(image, peinfo, "ordinal", dir.ordinal_table, uint64_t{2} * dir.names, tables.ordinals);
  return status;
}

// The NUL-terminated text at `rva`. `what` and `index` name it in the
// refusal: "Export name 3 at RVA ...".
Status read_image_text(const FileImage& image, LoadedSectionFinder& sections, uint32_t rva, const char* what,
                       uint32_t index, std::string_view& text) {
  FileSpan span;
  if (!sections.map_to_file(image, rva, span)) {
    std::printf("Export %s %lu at RVA %08lXh lies outside the image!\n", what, static_cast<unsigned long>(index),
                static_cast<unsigned long>(rva));
    return refuse_damaged_directory();
  }
  const auto* start = reinterpret_cast<const char*>(image.data() + span.offset);
  const void* zero = std::memchr(start, 0, std::min(span.readable, kMaxTextScan));
  if (zero == nullptr) {
    std::printf("Export %s %lu at RVA %08lXh has no terminating zero inside the image!\n", what,
                static_cast<unsigned long>(index), static_cast<unsigned long>(rva));
    return refuse_damaged_directory();
  }
  text = std::string_view(start, static_cast<size_t>(static_cast<const char*>(zero) - start));
  return 0;
}

// What the .MAP reader gives back unchanged: 1 to 254 characters and no
// blank, which would end the name on reading (its own table of blanks).
// Eight bytes at a time up to the first word that holds a byte below 0x21
// (bytes_below_0x21); from there on byte by byte, since a control byte
// that is no blank stays in the name.
bool name_fits_map_line(std::string_view name) {
  if (name.empty() || name.size() > kMaxListedName) return false;
  size_t plain = 0;
  for (; plain + 8 <= name.size(); plain += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + plain, 8);
    if (bytes_below_0x21(word) != 0) break;
  }
  return std::none_of(name.begin() + static_cast<std::ptrdiff_t>(plain), name.end(), is_blank);
}

std::string kept_text(std::string_view text) {
  if (text.size() <= kUnlistedTextLimit) return std::string(text);
  return std::string(text.substr(0, kUnlistedTextLimit)) + "...";
}

// Reads the directory's exports into the list and the unlisted records.
class ExportReader {
 public:
  ExportReader(const FileImage& image, PeFileInfo& peinfo, const ExportDirectory& dir, const ExportTables& tables)
      : image_(image),
        peinfo_(peinfo),
        dir_(dir),
        tables_(tables),
        text_sections_(peinfo),
        function_sections_(peinfo),
        named_(dir.functions, 0) {
    file_ordinals_.reserve(dir.names);
  }

  Status read() {
    for (uint32_t i = 0; i < dir_.names; ++i) {
      const Status status = read_named(i);
      if (status != 0) return status;
    }
    for (uint32_t slot = 0; slot < dir_.functions; ++slot) {
      const Status status = read_unnamed(slot);
      if (status != 0) return status;
    }
    peinfo_.unlisted_exports.ordinals_renumbered = ordinals_differ_from_fresh_numbering();
    return 0;
  }

 private:
  uint64_t ordinal_of(uint32_t slot) const { return uint64_t{dir_.base} + slot; }
  uint32_t address_of(uint32_t slot) const { return read_int32_le_buf(tables_.addresses + 4 * slot); }
  bool is_forwarder(uint32_t rva) const { return rva >= dir_.rva && rva < dir_.end; }

  Status read_named(uint32_t i) {
    const uint32_t slot = read_int16_le_buf(tables_.ordinals + 2 * i);
    if (slot >= dir_.functions) {
      std::printf("Export name %lu points at function %lu, but the directory has only %lu functions!\n",
                  static_cast<unsigned long>(i), static_cast<unsigned long>(slot),
                  static_cast<unsigned long>(dir_.functions));
      return refuse_damaged_directory();
    }
    const uint32_t name_rva = read_int32_le_buf(tables_.names + 4 * i);
    std::string_view name;
    const Status status = read_image_text(image_, text_sections_, name_rva, "name", i, name);
    if (status != 0) return status;
    named_[slot] = 1;
    const uint32_t rva = address_of(slot);
    if (is_forwarder(rva)) return add_forwarder(slot, rva, name);
    if (!name_fits_map_line(name)) return add_unlisted(UnlistedReason::unusable_name, slot, rva, name);
    const int section = function_sections_.index_of(rva);
    if (section < 0) return add_unlisted(UnlistedReason::no_section, slot, rva, name);
    add_entry(static_cast<uint16_t>(section), rva, name, name_rva, slot);
    return 0;
  }

  // An address table slot that no name refers to; 0 marks a free slot.
  Status read_unnamed(uint32_t slot) {
    if (named_[slot] != 0) return 0;
    const uint32_t rva = address_of(slot);
    if (rva == 0) return 0;
    if (is_forwarder(rva)) return add_forwarder(slot, rva, {});
    return add_unlisted(UnlistedReason::ordinal_only, slot, rva, {});
  }

  Status add_forwarder(uint32_t slot, uint32_t rva, std::string_view name) {
    std::string_view target;
    const Status status = read_image_text(image_, text_sections_, rva, "forwarder of function", slot, target);
    if (status != 0) return status;
    add_unlisted(UnlistedReason::forwarder, slot, rva, name);
    peinfo_.unlisted_exports.exports.back().target = kept_text(target);
    return 0;
  }

  Status add_unlisted(UnlistedReason reason, uint32_t slot, uint32_t rva, std::string_view name) {
    UnlistedExport unlisted;
    unlisted.reason = reason;
    unlisted.ordinal = ordinal_of(slot);
    unlisted.rva = rva;
    unlisted.name = kept_text(name);
    peinfo_.unlisted_exports.exports.push_back(std::move(unlisted));
    return 0;
  }

  void add_entry(uint16_t section, uint32_t rva, std::string_view name, uint32_t name_rva, uint32_t slot) {
    ExportEntry* entry = new_export_entry(peinfo_.exports, peinfo_.exports_count);
    entry->segment = section;
    entry->offset = rva - peinfo_.sections[section]->rva;
    entry->name_rva = name_rva;
    // The image stays loaded while its list is in use.
    use_export_name_in_place(*entry, name.data(), name.size());
    ++peinfo_.exports_count;
    file_ordinals_.push_back(ordinal_of(slot));
  }

  // A rebuild sorts the listed names (strcmp order) and numbers them from 1.
  // The names of a file's name table come in that order already, which one
  // look at each pair of neighbours tells.
  bool ordinals_differ_from_fresh_numbering() const {
    std::vector<int32_t> order(file_ordinals_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    const ExportSlots& exports = peinfo_.exports;
    const auto name_before = [&exports](int32_t a, int32_t b) {
      return std::strcmp(exports[static_cast<size_t>(a)]->srcname, exports[static_cast<size_t>(b)]->srcname) < 0;
    };
    if (!std::is_sorted(order.begin(), order.end(), name_before)) {
      std::stable_sort(order.begin(), order.end(), name_before);
    }
    for (size_t k = 0; k < order.size(); ++k) {
      if (file_ordinals_[static_cast<size_t>(order[k])] != k + 1) return true;
    }
    return false;
  }

  const FileImage& image_;
  PeFileInfo& peinfo_;
  const ExportDirectory& dir_;
  const ExportTables& tables_;
  // Names and forwarders lie in the directory's section, functions in
  // others: each kind of address has its own finder.
  LoadedSectionFinder text_sections_;
  LoadedSectionFinder function_sections_;
  std::vector<uint8_t> named_;           // 1: an address table slot that a name refers to
  std::vector<uint64_t> file_ordinals_;  // the file's ordinal of each listed entry
};

void print_export_counts(const ExportDirectory& dir, const PeFileInfo& peinfo) {
  print_verbose_line("Got %ld function addresses from .DLL.", static_cast<long>(dir.functions));
  std::printf("Got %ld exports from .DLL file.\n", static_cast<long>(peinfo.exports_count));
  const size_t unlisted = peinfo.unlisted_exports.exports.size();
  if (unlisted != 0) {
    std::printf("Left out %ld exports that a .MAP file cannot carry; its header lists them.\n",
                static_cast<long>(unlisted));
  }
}

Status read_export_directory(const FileImage& image, PeFileInfo& peinfo) {
  ExportDirectory dir;
  Status status = locate_export_directory(image, peinfo, dir);
  if (status == 0) status = check_directory_counts(dir);
  ExportTables tables;
  if (status == 0) status = map_export_tables(image, peinfo, dir, tables);
  if (status == 0) {
    // The entries take one block of large pages; their names stay in the
    // image.
    expect_export_entries(peinfo.exports, dir.names);
    status = ExportReader(image, peinfo, dir, tables).read();
  }
  if (status == 0) print_export_counts(dir, peinfo);
  return status;
}

}  // namespace

Status read_exports_section(const FileImage& image, PeFileInfo& peinfo) {
  peinfo.exports_count = 0;
  clear_unlisted_exports(peinfo.unlisted_exports);
  Status status = 0;
  try {
    status = read_export_directory(image, peinfo);
  } catch (const std::bad_alloc&) {
    abort_on_memory_error();
  }
  if (status != 0) {
    // Nothing of a refused directory is handed on.
    peinfo.exports_count = 0;
    clear_unlisted_exports(peinfo.unlisted_exports);
  }
  return status;
}

}  // namespace dirsmith
