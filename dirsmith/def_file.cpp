#include "def_file.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "list_text.h"

namespace dirsmith {
namespace {

// The mslib format takes the entries of segments 2 and 3 for variables.
bool is_data_segment(uint16_t segment) { return segment == 2 || segment == 3; }

// The plain format pads the names to this many columns.
constexpr size_t kNameColumns = 36;
static_assert(kNameColumns <= kMostPadding);

// Room enough for any export line: the indent, a name of 254 characters
// and the 36 bytes of padding that are copied whole behind a shorter one
// (more than " DATA" takes), the RVA and the line feed.
constexpr size_t kLongestExportLine = 4 + 254 + kNameColumns + 9 + 8 + 1;

// One export line; the name padded to 36 columns in the plain format:
//   "    %-36s ; RVA=0x%08lX\n"      plain
//   "    %s DATA ; RVA=0x%08lX\n"    mslib, segments 2 and 3
//   "    %s ; RVA=0x%08lX\n"         mslib, any other segment
// Put together in the room for the longest line, in pieces of fixed
// lengths where they can be. The dstname is read by its kept length: the
// names of the sorted list lie all over the name store, and each is read
// once, to be copied.
void put_export_line(ListText& out, const ExportEntry& entry, uint32_t rva, int mslib) {
  char* const line = list_text_room(out, kLongestExportLine);
  char* at = line;
  std::memcpy(at, "    ", 4);
  at = write_padded(at + 4, entry.dstname, entry.dstname_length, mslib != 1 ? kNameColumns : 0);
  if (mslib == 1 && is_data_segment(entry.segment)) {
    std::memcpy(at, " DATA", 5);
    at += 5;
  }
  std::memcpy(at, " ; RVA=0x", 9);
  at += 9;
  write_upper_hex_pairs(at, rva, 8);
  at += 8;
  *at++ = '\n';
  out.used += static_cast<size_t>(at - line);
  end_list_line(out);
}

}  // namespace

// The .DEF file as written; everything from ';' on is a comment:
//   LIBRARY     game.dll
//
//   EXPORTS
//       _Run                                 ; RVA=0x00001010
// and in the mslib format
//       _Run ; RVA=0x00001010
//       _table DATA ; RVA=0x00003000
Status create_def(const char* fname_def, const char* fname_out, const PeFileInfo& peinfo, int mslib) {
  const SegmentRvas segments = segment_rvas(peinfo);
  if (!every_export_has_section(peinfo.exports, peinfo.exports_count, segments)) return -1;
  OutputFile out;
  const OwnedText module_file = open_list_file(out, fname_def, fname_out);
  if (module_file == nullptr) return -1;
  ListText lines = start_list_text(out);
  put_formatted(lines, "LIBRARY     %s\n", module_file.get());
  put_text(lines, "\nEXPORTS\n");
  for (int32_t i = 0; i < peinfo.exports_count; ++i) {
    prefetch_dstname_ahead(peinfo.exports, i, peinfo.exports_count);
    const ExportEntry* entry = peinfo.exports[static_cast<size_t>(i)];
    if (entry != nullptr) put_export_line(lines, *entry, segments.rva(*entry), mslib);
  }
  flush_list_text(lines);
  const Status status = close_list_file(out, fname_def);
  if (status != 0) return status;
  std::printf("Written %ld names into .DEF file.\n", static_cast<long>(peinfo.exports_count > 0 ? peinfo.exports_count : 0));
  return 0;
}

}  // namespace dirsmith
