#include "pe/export_section.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console.h"
#include "export_list.h"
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

void print_section_located(const char* format, const PeSectionInfo& section) {
  std::printf(format, export_section_name, static_cast<unsigned long>(section.raw_addr));
  print_verbose_line("Section size is %ld bytes (%08lXh).", static_cast<long>(section.raw_size),
                     static_cast<unsigned long>(section.raw_size));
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
    ExportEntry& entry = *peinfo.exports[placed];
    entry.name_rva = section.rva + pos;
    const uint32_t length = static_cast<uint32_t>(std::strlen(entry.dstname));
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
    if (entry != nullptr) size += std::strlen(entry->dstname) + 1;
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

Status read_exports_section(const FileImage& image, PeFileInfo& peinfo) {
  peinfo.exports_count = 0;
  const int slot = find_export_section(peinfo);
  if (slot < 0) return refuse_missing_section("To fix the problem, create exports section or rename it.");
  const PeSectionInfo& section = *peinfo.sections[slot];
  print_section_located("Exports section '%s' located at RAW %08lXh.\n", section);
  // The directory is taken to open the section; its count is at offset 20.
  if (!image_contains(image, section.raw_addr, 24)) {
    return refuse_outside_file("Export directory in section '%s' lies outside the file!\n");
  }
  const int32_t declared = static_cast<int32_t>(read_int32_le_buf(image.data() + section.raw_addr + 20));
  if (declared > MAX_EXPORTS) {
    std::printf("Export directory declares %ld functions, more than the %ld supported!\n",
                static_cast<long>(declared), static_cast<long>(MAX_EXPORTS));
    print_hint("The export directory is damaged, or increase MAX_EXPORTS to fix this.");
    return -2;
  }
  const int32_t count = std::max(declared, 0);
  for (int32_t i = 0; i < count; ++i) new_export_entry(peinfo.exports, i);
  peinfo.exports_count = count;
  print_verbose_line("Got %ld function addresses from .DLL.", static_cast<long>(count));
  print_line("Reading export section from PE is NOT SUPPORTED (yet)!");
  print_verbose_line("Got %ld exports from .DLL file.", static_cast<long>(peinfo.exports_count));
  return 0;
}

}  // namespace dirsmith
