#include "symbol_file.h"

#include <cstring>
#include <string>
#include <string_view>

#include "common/file_length.h"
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
// A file without such a line is read exactly as the .MAP rules read it,
// with the same entries, messages and failures.
//
// A linker map's title and segment table may hold lines that the .MAP
// rules refuse (a title beginning with the digit 0, a segment beyond the
// sections, a heading between the segment table and the symbols). So a
// line they refuse is kept, and the rest of the file is searched for the
// column header: found, the file is a linker map and the refusal is
// forgotten; not found, the kept line is handed to the .MAP rules once
// more at the end, which print their refusal as they would have at once.
struct AutoRules {
  MapRules plain;
  LinkerMapRules linker;
  bool is_linker_map = false;
  bool plain_refused = false;
  std::string refused_text{};  // the refused line, with its padding
  ListLine refused_line{};

  LineVerdict read_line(const ListLine& line) {
    if (is_linker_map) return linker.read_line(line);
    if (line.continued || !is_publics_header(line.text)) return read_plain_line(line);
    is_linker_map = true;
    print_reading_as(linker.fname, "a linker map");
    for (int32_t slot = 0; slot < line.entries; ++slot) plain.exports[static_cast<size_t>(slot)] = nullptr;
    (void)linker.read_line(line);
    return LineVerdict::kRestart;
  }

  // Entry lines of the .MAP rules, as long as those rules read the file:
  // none of them is the column header of a linker map, and the .MAP rules
  // take each of them.
  WrittenLines read_written_lines(std::string_view bytes, int32_t slot, int32_t room) {
    if (is_linker_map || plain_refused) return {};
    return plain.read_written_lines(bytes, slot, room);
  }

  bool finish() {
    if (is_linker_map) return linker.finish();
    if (!plain_refused) return true;
    refused_line.text = refused_text.c_str();
    (void)plain.read_line(refused_line);
    return false;
  }

 private:
  LineVerdict read_plain_line(const ListLine& line) {
    if (plain_refused) return LineVerdict::kSkip;
    // The .MAP rules print nothing for a line that they take or skip, so
    // only a refusal has to wait.
    EntryFields fields;
    if (map_line_fault(line, plain.sections_count, fields) == MapLineFault::kNone) return plain.take_line(line, fields);
    plain_refused = true;
    refused_text.assign(line.text);
    refused_text.append(kLinePadding, '\0');
    refused_line = line;
    return LineVerdict::kSkip;
  }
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
  // An entry line takes some 40 bytes; at 64, fewer entries are expected
  // than most files hold.
  constexpr int64_t kLineBytes = 64;
  const int64_t length = tabulon::regular_file_length_named(fname);
  if (length > 0) expect_export_entries(exports, static_cast<size_t>(length / kLineBytes));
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
