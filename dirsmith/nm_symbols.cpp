/*
 * Turns lines of the form ADDRESS TYPE NAME into export entries placed by section slot and offset.
 * The table from loaded_sections must be built first, since read_line searches it for every symbol
 * it takes. A line passes parsing, the type filter, the underscore filter, the length check and
 * the address search in that order, and an entry is stored only after the last. The skip counters
 * stay in the rules object until finish prints them.
 */
#include "nm_symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "map_file.h"

namespace dirsmith {
namespace {

// One blank-separated field of a line.
struct Field {
  const char* text = nullptr;
  size_t length = 0;
};

// The field at the first non-blank character from `p` on; `p` moves behind it.
Field next_field(const char*& p) {
  p = skip_blanks(p);
  // At the line's end the field comes out empty and `p` stays there, so asking for more fields
  // than exist is harmless.
  Field field{p, 0};
  while (!ends_word(p[field.length])) ++field.length;
  p += field.length;
  return field;
}

// "ADDRESS TYPE NAME", or "TYPE NAME" for a symbol without address.
struct NmLine {
  bool has_address = false;
  uint64_t address = 0;
  Field address_text;
  char type = 0;
  EntryFields name;  // as the entry scanner gives it: at most kMaxEntryName
};

bool is_hex_field(const Field& field) {
  // Sixteen digits fill 64 bits; hex_field_value would shift the top digits of a longer field out.
  if (field.length == 0 || field.length > 16) return false;
  return std::all_of(field.text, field.text + field.length, [](char c) { return hex_digit_value(c) >= 0; });
}

uint64_t hex_field_value(const Field& field) {
  uint64_t value = 0;
  for (size_t i = 0; i < field.length; ++i) value = (value << 4) | static_cast<unsigned>(hex_digit_value(field.text[i]));
  return value;
}

bool parse_nm_line(const char* text, NmLine& parsed) {
  const char* p = text;
  const Field first = next_field(p);
  const Field second = next_field(p);
  const Field third = next_field(p);
  // An empty third field means that the address is missing: "U _f" gives type U. A lone "00401000
  // T" fails below, its first field being no single character.
  const Field type = third.length == 0 ? first : second;
  const Field name = third.length == 0 ? second : third;
  if (type.length != 1 || name.length == 0) return false;
  if (third.length != 0) {
    if (!is_hex_field(first)) return false;
    parsed.has_address = true;
    parsed.address = hex_field_value(first);
    parsed.address_text = first;
  }
  parsed.type = type.text[0];
  parsed.name.name = name.text;
  // The cut length is no loss: symbol_name measures on from here in the line's own text.
  parsed.name.name_length = std::min(name.length, kMaxEntryName);
  return true;
}

bool is_taken_type(char type) { return type == 'T' || type == 'D' || type == 'B' || type == 'R'; }

void print_address_in_no_section(const ListLine& line, const NmLine& parsed) {
  std::printf("Symbol %.*s (line %ld) at address %.*s lies in no section of the PE file!\n",
              static_cast<int>(parsed.name.name_length), parsed.name.name, line.number,
              static_cast<int>(parsed.address_text.length), parsed.address_text.text);
  print_hint("Give the output of nm for the PE file that is rebuilt.");
}

}  // namespace

LoadedSections loaded_sections(const PeFileInfo& peinfo) {
  LoadedSections sections;
  sections.image_base = peinfo.image_base;
  // The arrays end at index MAX_SECTIONS_NUM - 1, so a larger count must not get through.
  sections.count = std::min(peinfo.sections_count, MAX_SECTIONS_NUM - 1);
  for (int32_t slot = 1; slot <= sections.count; ++slot) {
    const PeSectionInfo* section = peinfo.sections[static_cast<size_t>(slot)].get();
    // An empty slot keeps size 0, which no address can match.
    if (section == nullptr) continue;
    sections.start[static_cast<size_t>(slot)] = section->rva;
    sections.size[static_cast<size_t>(slot)] = std::max(section->virt_size, section->raw_size);
  }
  return sections;
}

bool find_loaded_section(const LoadedSections& sections, uint64_t address, uint16_t& slot, uint32_t& offset) {
  // A lower address would wrap around in the subtraction.
  if (address < sections.image_base) return false;
  const uint64_t rva = address - sections.image_base;
  for (int32_t i = 1; i <= sections.count; ++i) {
    const uint64_t start = sections.start[static_cast<size_t>(i)];
    // With base 400000 and a section at 1000 of size 200 (all hex), address 401010 gives offset
    // 10, while 401200 is just past the end.
    if (rva >= start && rva - start < sections.size[static_cast<size_t>(i)]) {
      slot = static_cast<uint16_t>(i);
      offset = static_cast<uint32_t>(rva - start);
      return true;
    }
  }
  return false;
}

LineVerdict NmRules::read_line(const ListLine& piece) {
  const ListLine line = numbered_by_file_line(piece);
  if (line.continued) {
    print_line_too_long(kMapFile, line);
    return LineVerdict::kRefuse;
  }
  NmLine parsed;
  if (!parse_nm_line(line.text, parsed)) {
    print_unreadable_entry(kMapFile, line);
    return LineVerdict::kRefuse;
  }
  if (!parsed.has_address || !is_taken_type(parsed.type)) {
    // The cast keeps a byte above 7F from becoming a negative index.
    ++skipped_by_type[static_cast<unsigned char>(parsed.type)];
    return LineVerdict::kSkip;
  }
  // Tested before stripping, or "__x" would be exported as "_x".
  if (parsed.name.name[0] == '_' && parsed.name.name[1] == '_') {
    ++reserved_names;
    return LineVerdict::kSkip;
  }
  const SymbolName name = symbol_name(parsed.name, strip_underscore);
  // Measured after stripping, so an underscore plus 255 characters still fits.
  if (name.length > kMaxEntryName) {
    print_name_too_long(kMapFile, line);
    return LineVerdict::kRefuse;
  }
  uint16_t slot = 0;
  uint32_t offset = 0;
  if (!find_loaded_section(sections, parsed.address, slot, offset)) {
    print_address_in_no_section(line, parsed);
    return LineVerdict::kRefuse;
  }
  store_symbol(exports, line.entries, slot, offset, name);
  return LineVerdict::kEntry;
}

bool NmRules::finish() {
  for (size_t type = 0; type < skipped_by_type.size(); ++type) {
    if (skipped_by_type[type] == 0) continue;
    print_verbose_line("Skipped %ld symbols of type %c.", skipped_by_type[type], static_cast<char>(type));
  }
  if (reserved_names > 0) {
    print_verbose_line("Skipped %ld global symbols whose names begin with two underscores.", reserved_names);
  }
  return true;
}

int32_t read_nm_symbols(const char* fname, ExportSlots& exports, const LoadedSections& sections,
                        bool strip_underscore) {
  NmRules rules{exports, sections, strip_underscore};
  return read_list_file(fname, kMapFile, rules);
}

}  // namespace dirsmith
