#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "atomic_output.h"
#include "export_list.h"
#include "pe/pe_headers.h"

namespace dirsmith {

// Character classes of the list readers, looked up in tables: an .RMAP
// file has up to half a million lines, and a chain of comparisons per
// character shows in its reading time.
struct ListCharClasses {
  std::array<bool, 256> blank{};    // what isspace takes in the C locale
  std::array<bool, 256> word_end{}; // a blank or the NUL: ends a name field
  std::array<int8_t, 256> hex{};    // value of a hex digit, else -1
};

constexpr ListCharClasses make_list_char_classes() {
  ListCharClasses classes;
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes.blank[static_cast<unsigned char>(c)] = true;
  classes.word_end = classes.blank;
  classes.word_end[0] = true;
  for (auto& value : classes.hex) value = -1;
  for (int c = '0'; c <= '9'; ++c) classes.hex[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) classes.hex[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) classes.hex[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  return classes;
}

inline constexpr ListCharClasses kListCharClasses = make_list_char_classes();

inline bool is_blank(char c) { return kListCharClasses.blank[static_cast<unsigned char>(c)]; }
inline bool ends_word(char c) { return kListCharClasses.word_end[static_cast<unsigned char>(c)]; }
inline int hex_digit_value(char c) { return kListCharClasses.hex[static_cast<unsigned char>(c)]; }

// Scans an entry line as " %hx:%lx %255s" does: blanks, the segment in hex
// (kept in 16 bits), a colon right behind it, the offset in hex (kept in 32
// bits), blanks, and the next run of at most 255 non-blank characters into
// `name` (256 bytes). Returns how many of the three fields were read. Digits
// beyond what the field holds keep their low bits on every platform.
int scan_segment_offset_name(const char* line, uint16_t& segment, uint32_t& offset, char* name);

// Reads a .MAP file into `exports` from slot 0. Returns the number of
// entries, or -1 (cannot open), -2 (bad line, or an entry whose segment
// selects no section of the `sections_count` the file has), -4 (read
// error), -6 (too many entries).
int32_t read_map(const char* fname_map, ExportSlots& exports, int32_t sections_count);

// Writes the export list as a .MAP file that read_map reads back.
// 0 written, -1 cannot be created or an entry has no section, -5 write error.
Status create_map(const char* fname_map, const char* fname_out, const PeFileInfo& peinfo);

// Pieces shared by the .MAP and .DEF writers.

// True when every used slot names a segment that selects a section. Else
// prints which entry does not and returns false: the writers refuse such a
// list rather than read through the empty slot.
bool every_export_has_section(const PeFileInfo& peinfo);

// RVA of an entry whose section exists, by the segment rule.
uint32_t export_entry_rva(const PeFileInfo& peinfo, const ExportEntry& entry);

// Opens a list file for writing, with the message when it cannot be.
bool open_list_file(OutputFile& out, const char* fname);

// The lines of a list file, gathered in memory and handed to the stream
// in pieces of about kListPiece bytes: one formatted print per line costs
// more than everything else in writing a .DEF file of 32,766 names. The
// put_ functions write exactly what the printf conversion named beside
// them would.
struct ListText {
  std::FILE* stream = nullptr;
  std::string text;
};

inline constexpr size_t kListPiece = 64 * 1024;

ListText start_list_text(std::FILE* stream);
void put_text(ListText& out, const char* text, size_t length);
void put_text(ListText& out, const char* text);                   // "%s"
void put_padded(ListText& out, const char* text, size_t width);   // "%-<width>s"
void put_hex(ListText& out, uint32_t value, int digits);          // "%0<digits>lX"
void put_lower_hex(ListText& out, uint32_t value, int digits);    // "%0<digits>lx"
// Hands a full piece to the stream; call at the end of each line.
void end_list_line(ListText& out);
// Hands the rest to the stream.
void flush_list_text(ListText& out);

// Completes a list file; "Write error in '%s'." and -5 when a write or the
// close failed (a full disk), else 0.
Status close_list_file(OutputFile& out, const char* fname);

}  // namespace dirsmith
