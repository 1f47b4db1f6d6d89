#include "rmap_file.h"

#include <algorithm>
#include <cstdio>

#include "atomic_output.h"
#include "file_names.h"
#include "map_file.h"
#include "run_flags.h"
#include "whole_file.h"

namespace dirsmith {

const char* const relocation_methods[16] = {
    "ABSOLUTE", "HIGH",  "LOW",        "HIGHLOW", "HIGHADJ", "MIPS_JMPADDR", "TYPE6",  "TYPE7",
    "TYPE8",    "IA64_IMM64", "DIR64", "TYPE11",  "TYPE12",  "TYPE13",       "TYPE14", "TYPE15"};

namespace {

// One read of a line; a longer line is taken as several.
constexpr int kLineBuffer = 4096;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Locale-independent on every platform, unlike strcasecmp and _stricmp.
bool ascii_equal_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  return *a == *b;
}

bool selects_section(uint32_t segment, int32_t sections_count) {
  return static_cast<int32_t>(segment & 63) <= sections_count;
}

void print_no_section(long entry, const long* line, uint32_t segment, int32_t sections_count) {
  if (line != nullptr) {
    std::printf("Relocation entry %ld (line %ld) names segment %04X, but the file has only %ld sections!\n",
                entry, *line, static_cast<unsigned>(segment), static_cast<long>(sections_count));
  } else {
    std::printf("Relocation entry %ld names segment %04X, but the file has only %ld sections!\n", entry,
                static_cast<unsigned>(segment), static_cast<long>(sections_count));
  }
  print_hint("Fix the .RMAP file so that every segment names a section of the PE file.");
}

// Reads one entry line (its first non-blank character is '0') into
// `entry`. -2 with the message when the line is not a whole entry or names
// a segment without section.
int32_t scan_rmap_entry(const char* text, RelocationEntry& entry, long count, long line_number,
                        int32_t sections_count) {
  char type_name[256];
  type_name[0] = '\0';
  const int fields = scan_segment_offset_name(text, entry.segment, entry.offset, type_name);
  const int32_t type = fields == 3 ? recognize_relocation_method(type_name) : -1;
  if (type < 0) {
    std::printf("Error reading relocation entry %ld (line %ld)!\n", count, line_number);
    print_hint("Fix the .RMAP file and then retry.");
    return -2;
  }
  // Refused here, before any change to the image, so that no later step
  // has to take an address from a section slot that holds nothing.
  if (!selects_section(entry.segment, sections_count)) {
    print_no_section(count, &line_number, entry.segment, sections_count);
    return -2;
  }
  entry.type = static_cast<uint8_t>(type);
  return 0;
}

bool comes_before(const RelocationEntry& a, const RelocationEntry& b) {
  if (a.segment != b.segment) return a.segment < b.segment;
  return a.offset < b.offset;
}

}  // namespace

int32_t recognize_relocation_method(const char* name) {
  for (int32_t type = 0; type < 16; ++type) {
    if (ascii_equal_ignoring_case(name, relocation_methods[type])) return type;
  }
  return -1;
}

// The .RMAP file as read: comment lines (first non-blank character ';')
// and blank lines anywhere, every other line an entry:
//   "  0001:00000010       HIGHLOW  ; RVA=0x00001010"
//      segment:offset in hex, then a type name from relocation_methods in
//      any letter case; the rest of the line is ignored.
int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count) {
  std::FILE* file = std::fopen(fname_rmap, "rb");
  if (file == nullptr) {
    std::printf("Can't open '%s' for reading!\n", fname_rmap);
    print_hint("Check if file name is correct, and you have rights to read it.");
    return -1;
  }
  char line[kLineBuffer];
  long line_number = 0;
  int32_t count = 0;
  int32_t result = 0;
  while (result == 0 && std::fgets(line, kLineBuffer, file) != nullptr) {
    ++line_number;
    const char* text = line;
    while (is_blank(*text)) ++text;
    if (*text == '\0' || *text == ';') continue;
    if (*text != '0') {
      std::printf("Relocation entry %ld (line %ld) does not start with 4-digit segment number!\n",
                  static_cast<long>(count), line_number);
      print_hint("Fix the .RMAP file with text editor and try again.");
      result = -2;
      break;
    }
    result = scan_rmap_entry(text, relocations[static_cast<size_t>(count)], count, line_number,
                             sections_count);
    if (result != 0) break;
    ++count;
    if (count == MAX_RELOCATIONS) {
      std::printf("Too many (over %d) relocations in .RMAP file!\n", static_cast<int>(MAX_RELOCATIONS));
      print_hint("Strip the file or increase MAX_RELOCATIONS to fix this.");
      result = -6;
    }
  }
  // A file that cannot be read to its end (a folder given as .RMAP file)
  // is not taken for a short list.
  if (result == 0 && std::ferror(file)) {
    std::printf("Read error in '%s'.\n", fname_rmap);
    result = -4;
  }
  std::fclose(file);
  if (result != 0) return result;
  std::printf("Got %ld entries from .RMAP file.\n", static_cast<long>(count));
  return count;
}

void relocation_sort(RelocationRecords& relocations, int32_t count) {
  if (count < 2) return;
  std::stable_sort(relocations.begin(), relocations.begin() + count, comes_before);
}

bool every_relocation_has_section(const PeFileInfo& peinfo) {
  const int32_t count = relocations_in_use(peinfo);
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    if (section_for_segment(peinfo, entry.segment) != nullptr) continue;
    print_no_section(static_cast<long>(i), nullptr, entry.segment, peinfo.sections_count);
    return false;
  }
  return true;
}

uint32_t relocation_rva(const PeFileInfo& peinfo, const RelocationEntry& entry) {
  return section_for_segment(peinfo, entry.segment)->rva + entry.offset;
}

// The .RMAP file as written, which read_rmap reads back:
//   ; Relocations list file for game.dll
//   ; This file can be loaded by Dirsmith in order to
//   ; rebuild relocation table inside target PE file.
//
//     0001:00000010       HIGHLOW  ; RVA=0x00001010
//     0002:000001A8       DIR64    ; RVA=0x000031A8
//     0001:00000020       MIPS_JMPADDR ; RVA=0x00001020
Status create_rmap(const char* fname_rmap, const char* fname_out, const PeFileInfo& peinfo) {
  if (!every_relocation_has_section(peinfo)) return -1;
  OutputFile out;
  if (!open_list_file(out, fname_rmap)) return -1;
  const OwnedText module_file = file_name_strip_path(fname_out);
  if (module_file == nullptr) abort_on_memory_error();
  std::fprintf(out.stream, "; Relocations list file for %s\n", module_file.get());
  std::fprintf(out.stream, "; This file can be loaded by Dirsmith in order to\n");
  std::fprintf(out.stream, "; rebuild relocation table inside target PE file.\n\n");
  const int32_t count = relocations_in_use(peinfo);
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    std::fprintf(out.stream, "  %04lX:%08lX       %-8s ; RVA=0x%08lX\n", static_cast<unsigned long>(entry.segment),
                 static_cast<unsigned long>(entry.offset), relocation_methods[entry.type & 15],
                 static_cast<unsigned long>(relocation_rva(peinfo, entry)));
  }
  if (close_list_file(out, fname_rmap) != 0) return -1;
  std::printf("Written %ld entries into .RMAP file.\n", static_cast<long>(count));
  return 0;
}

}  // namespace dirsmith
