#include "symbol_file.h"

#include <cstring>

#include "console.h"
#include "linker_map.h"
#include "map_file.h"
#include "nm_symbols.h"
#include "pe/pe_headers.h"

namespace dirsmith {
namespace {

void print_reading_as(const char* fname, const char* form) {
  print_verbose_line("Reading '%s' as %s.", fname, form);
}

// The rules of --map-format=auto, in one pass: the .MAP rules until a
// line holds "Publics by Value", then the rules of a linker map from that
// line on, with the lines taken before it (the segment table) forgotten.
// The .MAP rules cannot hold such a line once they have taken an entry, so
// a file that they read to its end is read exactly as the .MAP rules read
// it; a file that they refuse before the line is refused by them.
struct AutoRules {
  MapRules plain;
  LinkerMapRules linker;
  bool is_linker_map = false;

  LineVerdict read_line(const ListLine& line) {
    if (is_linker_map) return linker.read_line(line);
    // An entry line starts with 0; the column header does not.
    if (*line.text == '0' || line.continued || !is_publics_header(line.text)) return plain.read_line(line);
    is_linker_map = true;
    print_reading_as(linker.fname, "a linker map");
    for (int32_t slot = 0; slot < line.entries; ++slot) plain.exports[static_cast<size_t>(slot)] = nullptr;
    (void)linker.read_line(line);
    return LineVerdict::kRestart;
  }

  bool finish() { return !is_linker_map || linker.finish(); }
};

}  // namespace

bool parse_map_form(const char* text, MapForm& form) {
  static const struct {
    const char* name;
    MapForm form;
  } kForms[] = {{"auto", MapForm::kAuto}, {"plain", MapForm::kPlain}, {"linker", MapForm::kLinker}, {"nm", MapForm::kNm}};
  for (const auto& known : kForms) {
    if (std::strcmp(text, known.name) == 0) {
      form = known.form;
      return true;
    }
  }
  return false;
}

int32_t read_symbol_file(const char* fname, const MapReading& how, PeFileInfo& peinfo) {
  ExportSlots& exports = peinfo.exports;
  const int32_t sections = peinfo.sections_count;
  switch (how.form) {
    case MapForm::kPlain: {
      MapRules rules{exports, sections, how.strip_underscore};
      return read_list_file(fname, kMapFile, rules);
    }
    case MapForm::kLinker:
      print_reading_as(fname, "a linker map");
      return read_linker_map(fname, exports, sections, how.statics, how.strip_underscore);
    case MapForm::kNm:
      print_reading_as(fname, "the output of nm");
      return read_nm_symbols(fname, exports, loaded_sections(peinfo), how.strip_underscore);
    case MapForm::kAuto:
      break;
  }
  AutoRules rules{MapRules{exports, sections, how.strip_underscore},
                  LinkerMapRules{exports, sections, fname, how.statics, how.strip_underscore}};
  return read_list_file(fname, kMapFile, rules);
}

}  // namespace dirsmith
