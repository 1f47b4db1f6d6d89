#pragma once

#include <cstdint>

#include "export_list.h"
#include "list_text.h"

namespace dirsmith {

// True for the column header line of a linker map's public-symbol table:
// a line that holds "Publics by Value" and does not start with the digit 0,
// as an entry line does (whose columns behind the name may hold anything).
// `text` starts at the line's first non-blank character.
bool is_publics_header(const char* text);

// The rules of a linker map, as link.exe-compatible linkers (lld-link /MAP
// among them) and the map commands of disassemblers write it:
//
//    game                                                  title
//    Timestamp is 5f5e1000 (Sun Sep 13 12:26:40 2020)      skipped
//    Preferred load address is 00400000
//    Start         Length     Name                   Class
//    0001:00000000 00000078H .text                   CODE  the segment table:
//                                                          skipped too
//     Address         Publics by Value              Rva+Base       Lib:Object
//
//    0000:00000000       ___safe_se_handler_count   00000000     <absolute>
//    0001:00000000       _game_start@12             00401000 f   game.obj
//
//    entry point at        0001:00000000              ends the table
//
//    Static symbols
//
//    0001:00000040       _helper                    00401040 f   game.obj
//
// The entries are the lines from the one after the column header to the
// end of the table; columns after the name are ignored. The table ends at
// the end of the file or at a line that starts, after its blanks, with one
// of the markers that linker maps have behind a table:
//    entry point at            lld-link, link.exe
//    Program entry point at    the map files of disassemblers
//    Static symbols            the table of file-local symbols
//    FIXUPS:                   link.exe /MAPINFO:FIXUPS
//    Exports                   link.exe /MAPINFO:EXPORTS
//    Line numbers for          line number tables
// A marker that does not end in ':' is a whole word: "Exports_table" does
// not end a table. Any other line inside the table is refused. Symbols of
// segment 0000 (absolute) have no place in the image: they are skipped and
// counted. With `statics`, the entries of the "Static symbols" table are
// taken too. Messages give the lines of the file itself; a line over
// kLineBuffer - 1 characters or a name over 255 inside a table is refused.
struct LinkerMapRules {
  ExportSlots& exports;
  int32_t sections_count;
  const char* fname;
  bool statics = false;
  bool strip_underscore = false;

  enum class Part { kBeforePublics, kPublics, kBetweenTables, kStatics };
  Part part = Part::kBeforePublics;
  long absolute_symbols = 0;

  LineVerdict read_line(const ListLine& line);
  // Refuses a file without a public-symbol table; prints how many absolute
  // symbols were skipped.
  bool finish();

 private:
  LineVerdict read_table_line(const ListLine& line);
  LineVerdict end_table(const char* text);
};

// Reads the linker map `fname` into `exports` from slot 0: the number of
// entries, or -1 (cannot open), -2 (a refused line, no public-symbol
// table), -4 (read error), -6 (too many entries).
int32_t read_linker_map(const char* fname, ExportSlots& exports, int32_t sections_count, bool statics,
                        bool strip_underscore);

}  // namespace dirsmith
