#include "rmap_file.h"

#include <cstdio>

#include "list_text.h"

namespace dirsmith {
namespace {

constexpr ListFileKind kRmapFile = {".RMAP", "Relocation", "relocation", "relocations", "MAX_RELOCATIONS",
                                    MAX_RELOCATIONS};

// The rules of the .RMAP file: comment lines (first non-blank character
// ';') and blank lines anywhere, every other line an entry:
//   "  0001:00000010       HIGHLOW  ; RVA=0x00001010"
//      segment:offset in hex, then a type name from relocation_methods in
//      any letter case; the rest of the line is ignored.
struct RmapRules {
  RelocationRecords& relocations;
  int32_t sections_count;

  LineVerdict read_line(const ListLine& line) {
    if (*line.text == ';') return LineVerdict::kSkip;
    if (*line.text != '0') {
      print_not_an_entry(kRmapFile, line);
      return LineVerdict::kRefuse;
    }
    EntryFields fields;
    const int32_t type = scan_entry_fields(line.text, fields) < 3
                             ? -1
                             : find_relocation_method(fields.name, fields.name_length);
    if (type < 0) {
      print_unreadable_entry(kRmapFile, line);
      return LineVerdict::kRefuse;
    }
    // Refused here, before any change to the image, so that no later step
    // has to take an address from a section slot that holds nothing.
    if (!entry_has_section(kRmapFile, line, fields, sections_count)) return LineVerdict::kRefuse;
    RelocationEntry& entry = relocations[static_cast<size_t>(line.entries)];
    entry.segment = fields.segment;
    entry.offset = fields.offset;
    entry.type = static_cast<uint8_t>(type);
    return LineVerdict::kEntry;
  }
};

// One .RMAP line, "  %04lX:%08lX       %-8s ; RVA=0x%08lX\n".
void put_rmap_line(ListText& out, const RelocationEntry& entry, uint32_t rva) {
  put_text(out, "  ", 2);
  put_segment_offset(out, entry.segment, entry.offset);
  put_text(out, "       ", 7);
  put_padded(out, relocation_methods[entry.type & 15], 8);
  put_text(out, " ; RVA=0x", 9);
  put_hex(out, rva, 8);
  put_text(out, "\n", 1);
  end_list_line(out);
}

}  // namespace

int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count) {
  RmapRules rules{relocations, sections_count};
  return read_list_file(fname_rmap, kRmapFile, rules);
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
  const int32_t count = relocations_in_use(peinfo.relocations_count);
  const SegmentRvas segments = segment_rvas(peinfo);
  if (!every_relocation_has_section(peinfo.relocations, count, segments)) return -1;
  OutputFile out;
  const OwnedText module_file = open_list_file(out, fname_rmap, fname_out);
  if (module_file == nullptr) return -1;
  std::fprintf(out.stream, "; Relocations list file for %s\n", module_file.get());
  std::fprintf(out.stream, "; This file can be loaded by Dirsmith in order to\n");
  std::fprintf(out.stream, "; rebuild relocation table inside target PE file.\n\n");
  ListText lines = start_list_text(out.stream);
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    put_rmap_line(lines, entry, segments.rva(entry));
  }
  flush_list_text(lines);
  if (close_list_file(out, fname_rmap) != 0) return -1;
  std::printf("Written %ld entries into .RMAP file.\n", static_cast<long>(count));
  return 0;
}

}  // namespace dirsmith
