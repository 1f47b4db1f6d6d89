#include "map_file.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "list_text.h"

namespace dirsmith {
namespace {

// "Wed Jan  1 00:00:00 2020" for a time stamp, in local time: the form of
// ctime() without its line end. Built from the fields of the local time,
// since C libraries disagree on the day of the month ("Jan  1" or
// "Jan 01") and the .MAP file must come out the same everywhere.
void format_timestamp(uint32_t timestamp, char (&text)[32]) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t when = static_cast<std::time_t>(timestamp);
  const std::tm* local = std::localtime(&when);
  if (local == nullptr || local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mon < 0 || local->tm_mon > 11) {
    std::snprintf(text, sizeof text, "?");
    return;
  }
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[local->tm_wday], kMonths[local->tm_mon],
                local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec, local->tm_year + 1900);
}

}  // namespace

SymbolName symbol_name(const EntryFields& fields, bool strip) {
  SymbolName name{fields.name, fields.name_length};
  // The scanner stops after kMaxEntryName characters; only then can the
  // name go on.
  if (name.length == kMaxEntryName) {
    while (!ends_word(name.text[name.length])) ++name.length;
  }
  if (strip && name.length > 1 && name.text[0] == '_') {
    ++name.text;
    --name.length;
  }
  return name;
}

void store_symbol(ExportSlots& exports, int32_t slot, uint16_t segment, uint32_t offset, const SymbolName& name) {
  ExportEntry* entry = new_export_entry(exports, slot);
  entry->segment = segment;
  entry->offset = offset;
  set_export_srcname(exports, *entry, name.text, name.length);
}

MapLineFault map_line_fault(const ListLine& line, int32_t sections_count, EntryFields& fields) {
  if (*line.text != '0') return line.entries == 0 ? MapLineFault::kNone : MapLineFault::kNotAnEntry;
  if (scan_entry_fields(line.text, fields) < 3) return MapLineFault::kUnreadable;
  // Refused here, before any change to the image, so that no later step
  // has to take an address from a section slot that holds nothing.
  if (!segment_selects_section(fields.segment, sections_count)) return MapLineFault::kNoSection;
  return MapLineFault::kNone;
}

LineVerdict MapRules::read_line(const ListLine& line) {
  EntryFields fields;
  switch (map_line_fault(line, sections_count, fields)) {
    case MapLineFault::kNotAnEntry: print_not_an_entry(kMapFile, line); return LineVerdict::kRefuse;
    case MapLineFault::kUnreadable: print_unreadable_entry(kMapFile, line); return LineVerdict::kRefuse;
    case MapLineFault::kNoSection:
      (void)entry_has_section(kMapFile, line, fields, sections_count);  // prints which segment
      return LineVerdict::kRefuse;
    case MapLineFault::kNone: break;
  }
  return take_line(line, fields);
}

LineVerdict MapRules::take_line(const ListLine& line, const EntryFields& fields) {
  if (*line.text != '0') return LineVerdict::kSkip;
  store_symbol(exports, line.entries, fields.segment, fields.offset, symbol_name(fields, strip_underscore));
  return LineVerdict::kEntry;
}

namespace {

// The length of the name at `name`, at most kMaxEntryName: up to the first
// byte that ends a word, which the line feed at `feed` does at the latest.
// Eight bytes at a time while they lie before the line feed, up to the
// lowest byte below 0x21 (bytes_below_0x21); from there on the bytes are
// looked at one by one, as a control byte that is no blank goes on with
// the name.
size_t written_name_length(const char* name, const char* feed) {
  size_t length = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (length + 8 <= kMaxEntryName && feed - (name + length) >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, name + length, 8);
      const uint64_t below_0x21 = bytes_below_0x21(word);
      if (below_0x21 != 0) {
        length += static_cast<size_t>(std::countr_zero(below_0x21)) / 8;
        break;
      }
      length += 8;
    }
  }
  while (length < kMaxEntryName && !ends_word(name[length])) ++length;
  return length;
}

// An entry line whose numbers stand as the writer puts them, read without
// the line reader: "  0001:00001234   _name   anything else\n". Blanks
// before the numbers and the name are spaces, the numbers are
// "SSSS:OOOOOOOO", and the whole line with its line feed is in `bytes`
// and no longer than the line reader's longest line. Every check that
// read_line makes on such a line is made here on the same bytes, and the
// line feed ends the name as the line's end would, so that the entry is
// the same; a line that fails one goes to the line reader. Returns the
// length of the line taken, or 0.
size_t take_written_map_line(std::string_view bytes, int32_t sections_count, EntryFields& fields) {
  const char* line = bytes.data();
  const void* feed_at = std::memchr(line, '\n', std::min(bytes.size(), kLineBuffer - 1));
  if (feed_at == nullptr) return 0;
  const char* feed = static_cast<const char*>(feed_at);
  const char* text = line;
  while (*text == ' ') ++text;
  // The fixed-width scan looks at 14 bytes: all of them before the line feed.
  constexpr ptrdiff_t kNumbersWidth = 14;
  if (*text != '0' || feed - text <= kNumbersWidth) return 0;
  const char* name = text;
  if (!scan_written_numbers(name, fields)) return 0;
  while (*name == ' ') ++name;
  if (ends_word(*name)) return 0;  // the line feed at the latest
  fields.name = name;
  fields.name_length = written_name_length(name, feed);
  if (!segment_selects_section(fields.segment, sections_count)) return 0;
  return static_cast<size_t>(feed - line) + 1;
}

// The rules without the fast path.
struct GeneralMapRules {
  MapRules rules;
  LineVerdict read_line(const ListLine& line) { return rules.read_line(line); }
};

}  // namespace

WrittenLines MapRules::read_written_lines(std::string_view bytes, int32_t slot, int32_t room) {
  WrittenLines written;
  EntryFields fields;
  while (written.lines < room) {
    const size_t length = take_written_map_line(bytes.substr(written.bytes), sections_count, fields);
    if (length == 0) break;
    store_symbol(exports, slot + written.lines, fields.segment, fields.offset, symbol_name(fields, strip_underscore));
    written.bytes += length;
    ++written.lines;
  }
  return written;
}

int32_t read_map(const char* fname_map, ExportSlots& exports, int32_t sections_count) {
  MapRules rules{exports, sections_count};
  return read_list_file(fname_map, kMapFile, rules);
}

int32_t read_map_general(const char* fname_map, ExportSlots& exports, int32_t sections_count) {
  GeneralMapRules rules{{exports, sections_count}};
  return read_list_file(fname_map, kMapFile, rules);
}

namespace {

// The name column's width, and room enough for any entry line: the
// numbers, a name of 255 characters and the padding that is copied whole
// behind a shorter one, the address and the line feed.
constexpr size_t kNameColumnWidth = 29;
static_assert(kNameColumnWidth <= kMostPadding);
constexpr size_t kLongestEntryLine = 2 + 4 + 1 + 8 + 3 + 255 + kNameColumnWidth + 1 + 8 + 1;

// "  %04lX:%08lX   %-29s %08lx\n": segment, offset, name, address. Put
// together in the room for the longest line, the name copied by its kept
// length.
void put_map_entry_line(ListText& out, const ExportEntry& entry, uint32_t address) {
  char* const line = list_text_room(out, kLongestEntryLine);
  char* at = line;
  std::memcpy(at, "  ", 2);
  write_upper_hex_pairs(at + 2, entry.segment, 4);
  at[6] = ':';
  write_upper_hex_pairs(at + 7, entry.offset, 8);
  std::memcpy(at + 15, "   ", 3);
  at = write_padded(at + 18, entry.srcname, entry.srcname_length, kNameColumnWidth);
  *at++ = ' ';
  write_lower_hex_pairs(at, address, 8);
  at += 8;
  *at++ = '\n';
  out.used += static_cast<size_t>(at - line);
  end_list_line(out);
}

// An unlisted name or forwarder as header text: blanks, control bytes and
// the backslash as \xNN, so that the line stays one comment line whatever
// the file holds.
std::string escaped_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '\\') {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(byte));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// ";   ordinal 5: Sleep, forwarded to KERNEL32.Sleep"
std::string unlisted_line(const UnlistedExport& unlisted) {
  // Base + slot may pass 32 bits; to_string needs no printf conversion
  // that C libraries disagree on.
  std::string line = ";   ordinal " + std::to_string(unlisted.ordinal) + ": ";
  line += unlisted.name.empty() ? std::string("by ordinal only") : escaped_text(unlisted.name);
  char rva[32];
  std::snprintf(rva, sizeof rva, ", at RVA %08lX", static_cast<unsigned long>(unlisted.rva));
  switch (unlisted.reason) {
    case UnlistedReason::forwarder: line += ", forwarded to " + escaped_text(unlisted.target); break;
    case UnlistedReason::no_section: line += std::string(rva) + " in no section"; break;
    case UnlistedReason::unusable_name: line += std::string(rva) + ", a name that a .MAP line cannot hold"; break;
    case UnlistedReason::ordinal_only: line += rva; break;
  }
  return line + "\n";
}

// Comment lines before the column header, where the .MAP reader skips
// them: the exports that have no entry line, and whether a rebuild gives
// the listed names other ordinals. None of these lines starts with the
// digit 0, and none holds a blank inside a name.
void put_unlisted_header(ListText& out, const UnlistedExports& unlisted) {
  if (unlisted.exports.empty() && !unlisted.ordinals_renumbered) return;
  put_text(out, "\n");
  if (!unlisted.exports.empty()) {
    put_formatted(out, "; Exports not listed below, as a .MAP file cannot carry them: %ld\n",
                  static_cast<long>(unlisted.exports.size()));
    for (const UnlistedExport& entry : unlisted.exports) {
      const std::string line = unlisted_line(entry);
      put_text(out, line.data(), line.size());
      end_list_line(out);
    }
  }
  if (unlisted.ordinals_renumbered) {
    put_text(out, "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n");
  }
}

}  // namespace

// The .MAP file as written: the header of a linker map, then one line per
// entry whose name column reads back as the symbol name:
//   game.dll
//
//   Timestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)
//   Preferred load address is 00400000
//
//     Address         Publics by Name               Rva+Base
//
//     0001:00000010   _Run                          00401010
//
// In extract mode the exports that have no entry line are listed as comment
// lines between the load address and the column header:
//   ; Exports not listed below, as a .MAP file cannot carry them: 1
//   ;   ordinal 2: by ordinal only, at RVA 00001050
Status create_map(const char* fname_map, const char* fname_out, const PeFileInfo& peinfo) {
  const SegmentRvas segments = segment_rvas(peinfo);
  if (!every_export_has_section(peinfo.exports, peinfo.exports_count, segments)) return -1;
  OutputFile out;
  const OwnedText module_file = open_list_file(out, fname_map, fname_out);
  if (module_file == nullptr) return -1;
  char when[32];
  format_timestamp(peinfo.timestamp, when);
  ListText lines = start_list_text(out);
  put_formatted(lines, "%s\n", module_file.get());
  put_formatted(lines, "\nTimestamp is %lx (%s)\n", static_cast<unsigned long>(peinfo.timestamp), when);
  put_formatted(lines, "Preferred load address is %08lx\n", static_cast<unsigned long>(peinfo.image_base));
  put_unlisted_header(lines, peinfo.unlisted_exports);
  put_formatted(lines, "\n  %-15s %-29s %s\n\n", "Address", "Publics by Name", "Rva+Base");
  for (int32_t i = 0; i < peinfo.exports_count; ++i) {
    const ExportEntry* entry = peinfo.exports[static_cast<size_t>(i)];
    if (entry != nullptr) put_map_entry_line(lines, *entry, segments.rva(*entry) + peinfo.image_base);
  }
  flush_list_text(lines);
  const Status status = close_list_file(out, fname_map);
  if (status != 0) return status;
  std::printf("Written %ld names into .MAP file.\n", static_cast<long>(peinfo.exports_count));
  return 0;
}

}  // namespace dirsmith
