#include "linker_map.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "map_file.h"

namespace dirsmith {
namespace {

// The lines that end a table of a linker map, as they start after any
// blanks: what link.exe-compatible linkers and disassemblers write behind
// the public symbols. A marker that does not end in ':' must be followed
// by a blank or the line's end, so that a symbol named "Exports_table"
// inside a table is still an error rather than an end.
constexpr const char* kTableEnds[] = {
    "entry point at",          // lld-link, link.exe
    "Program entry point at",  // disassemblers' map files
    "Static symbols",          // the table of file-local symbols
    "FIXUPS:",                 // link.exe /MAPINFO:FIXUPS
    "Exports",                 // link.exe /MAPINFO:EXPORTS
    "Line numbers for",        // link.exe /MAPINFO:LINES
};

constexpr char kStaticsHeader[] = "Static symbols";

bool starts_with_marker(const char* text, const char* marker) {
  const size_t length = std::strlen(marker);
  if (std::strncmp(text, marker, length) != 0) return false;
  return marker[length - 1] == ':' || ends_word(text[length]);
}

bool ends_table(const char* text) {
  for (const char* marker : kTableEnds) {
    if (starts_with_marker(text, marker)) return true;
  }
  return false;
}

}  // namespace

bool is_publics_header(const char* text) {
  return *text != '0' && std::strstr(text, "Publics by Value") != nullptr;
}

LineVerdict LinkerMapRules::read_line(const ListLine& line) {
  switch (part) {
    case Part::kBeforePublics:
      if (!line.continued && is_publics_header(line.text)) part = Part::kPublics;
      return LineVerdict::kSkip;
    case Part::kBetweenTables:
      if (!line.continued && starts_with_marker(line.text, kStaticsHeader)) part = Part::kStatics;
      return LineVerdict::kSkip;
    case Part::kPublics:
    case Part::kStatics:
      break;
  }
  return read_table_line(numbered_by_file_line(line));
}

LineVerdict LinkerMapRules::end_table(const char* text) {
  if (!statics || part == Part::kStatics) return LineVerdict::kEnd;
  part = starts_with_marker(text, kStaticsHeader) ? Part::kStatics : Part::kBetweenTables;
  return LineVerdict::kSkip;
}

LineVerdict LinkerMapRules::read_table_line(const ListLine& line) {
  if (line.continued) {
    print_line_too_long(kMapFile, line);
    return LineVerdict::kRefuse;
  }
  if (ends_table(line.text)) return end_table(line.text);
  if (*line.text != '0') {
    print_not_an_entry(kMapFile, line);
    return LineVerdict::kRefuse;
  }
  EntryFields fields;
  if (scan_entry_fields(line.text, fields) < 3) {
    print_unreadable_entry(kMapFile, line);
    return LineVerdict::kRefuse;
  }
  const SymbolName name = symbol_name(fields, strip_underscore);
  if (fields.segment == 0) {
    ++absolute_symbols;
    print_verbose_line("Skipped absolute symbol %.*s (line %ld).", static_cast<int>(name.length), name.text,
                       line.number);
    return LineVerdict::kSkip;
  }
  if (name.length > kMaxEntryName) {
    print_name_too_long(kMapFile, line);
    return LineVerdict::kRefuse;
  }
  if (!entry_has_section(kMapFile, line, fields, sections_count)) return LineVerdict::kRefuse;
  store_symbol(exports, line.entries, fields.segment, fields.offset, name);
  return LineVerdict::kEntry;
}

bool LinkerMapRules::finish() {
  if (part == Part::kBeforePublics) {
    std::printf("No table of public symbols in '%s': no line holds \"Publics by Value\"!\n", fname);
    print_hint("Give the map file that the linker writes with /MAP, or choose another form with --map-format.");
    return false;
  }
  if (absolute_symbols > 0) {
    std::printf("Skipped %ld absolute symbols (segment 0000), which have no place in the image.\n",
                absolute_symbols);
  }
  return true;
}

int32_t read_linker_map(const char* fname, ExportSlots& exports, int32_t sections_count, bool statics,
                        bool strip_underscore) {
  LinkerMapRules rules{exports, sections_count, fname, statics, strip_underscore};
  return read_list_file(fname, kMapFile, rules);
}

}  // namespace dirsmith
