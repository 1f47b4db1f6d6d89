#pragma once

#include <cstdint>
#include <string_view>

#include "export_list.h"
#include "list_text.h"
#include "pe/pe_headers.h"

namespace dirsmith {

// How the messages of every form of symbol file name the file and its entries.
inline constexpr ListFileKind kMapFile = {".MAP", "Export", "export", "exports", "MAX_EXPORTS", MAX_EXPORTS};

// The name of an entry line as the export list keeps it: the whole run of
// non-blank characters, without one leading underscore when `strip` is set
// (a name that is only the underscore is kept). `length` may pass 255:
// each form decides what a longer name means.
struct SymbolName {
  const char* text = nullptr;
  size_t length = 0;
};
SymbolName symbol_name(const EntryFields& fields, bool strip);

// Puts a new entry into `slot`: segment, offset and the first
// min(length, 255) characters of `name`.
void store_symbol(ExportSlots& exports, int32_t slot, uint16_t segment, uint32_t offset, const SymbolName& name);

// Why the .MAP rules refuse a line: kNone for one that they take or skip.
enum class MapLineFault { kNone, kNotAnEntry, kUnreadable, kNoSection };

// The fault of `line` under the .MAP rules, printing nothing; `fields`
// holds what the entry scanner read of a line that starts with 0.
MapLineFault map_line_fault(const ListLine& line, int32_t sections_count, EntryFields& fields);

// The rules of the .MAP file as written by hand or by extract mode: any
// header, then entry lines; blank lines anywhere. Only the first non-blank
// character decides what a line is:
//   "  0001:00001234   _name   anything else"   an entry (starts with 0)
//   "  Address   Publics by Name"                 header while no entry was
//                                                 read, an error after one
// A name longer than 255 characters is cut after 255.
struct MapRules {
  ExportSlots& exports;
  int32_t sections_count;
  bool strip_underscore = false;

  LineVerdict read_line(const ListLine& line);

  // The rest of read_line for a line that map_line_fault has found
  // without fault, with the fields it scanned.
  LineVerdict take_line(const ListLine& line, const EntryFields& fields);

  // The entry lines of a file tens of thousands long come this way; the
  // line reader's work on each costs about as much as reading the entry.
  WrittenLines read_written_lines(std::string_view bytes, int32_t slot, int32_t room);
};

// Reads a .MAP file into `exports` from slot 0. Returns the number of
// entries, or -1 (cannot open), -2 (bad line, or an entry whose segment
// selects no section of the `sections_count` the file has), -4 (read
// error), -6 (too many entries).
int32_t read_map(const char* fname_map, ExportSlots& exports, int32_t sections_count);

// read_map with the general line reader alone, which every line goes
// through: what read_map gives must not differ from it in anything.
int32_t read_map_general(const char* fname_map, ExportSlots& exports, int32_t sections_count);

// Writes the export list as a .MAP file that read_map reads back.
// 0 written, -1 cannot be created or an entry has no section, -5 write error.
Status create_map(const char* fname_map, const char* fname_out, const PeFileInfo& peinfo);

}  // namespace dirsmith
