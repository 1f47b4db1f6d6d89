#pragma once

// The text of the list files (.MAP, .RMAP, .DEF): the character classes,
// the hex scanner and the entry scanner, the line reader and the one reader
// loop that every list reader runs with its own rules, and the buffered
// writer pieces that every list writer uses.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "atomic_output.h"
#include "file_names.h"
#include "list_chars.h"
#include "status.h"

namespace dirsmith {

inline const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// ---------------------------------------------------------------------------
// The hex scanner. A number is read as strtoull reads it in base 16, 64 bits
// on every platform, so that the callers' truncation to 16 or 32 bits gives
// the same value on Windows and Linux. Each scan moves `p` behind the
// digits it took and leaves it alone when it fails.

// The general scanner: blanks, a sign and 0x are taken; false when there
// are no digits. More digits than 64 bits hold give the largest value.
bool scan_general_hex(const char*& p, uint64_t& value);

// The fast path, for the shape that every entry line has: a run of 1 to 16
// hex digits not opening with 0x, read without the general scanner (which
// costs more than the rest of reading a line). False for anything else:
// leading blanks, a sign, 0x, no digits or more than 16; where it gives
// true, the general scanner gives the same value and end.
inline bool scan_plain_hex(const char*& p, uint64_t& value) {
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
  uint64_t result = 0;
  int digits = 0;
  for (int digit = hex_digit_value(p[0]); digit >= 0 && digits < 16; digit = hex_digit_value(p[digits])) {
    result = (result << 4) | static_cast<unsigned>(digit);
    ++digits;
  }
  if (digits == 0 || hex_digit_value(p[digits]) >= 0) return false;
  value = result;
  p += digits;
  return true;
}

// The hex number at `p`: the fast path, else the general scanner.
inline bool scan_hex(const char*& p, uint64_t& value) { return scan_plain_hex(p, value) || scan_general_hex(p, value); }

// `count` (at most 15) hex digits at `p` without a branch per digit;
// negative when one of them is none (a NUL included, so nothing behind a
// line's end counts). All `count` bytes are read: the caller's text must
// have them, as the lines of a LineReader have (kLinePadding).
inline int64_t scan_fixed_hex(const char* p, int count) {
  int64_t value = 0;
  int invalid = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = hex_digit_value(p[i]);
    invalid |= digit;
    value = (value << 4) | (digit & 15);
  }
  return invalid < 0 ? -1 : value;
}

// The value of eight hex digits (none of them anything else) loaded as one
// little-endian word, the first character in the lowest byte: the digit
// values, then pairs of digits, pairs of bytes and pairs of halves put
// together.
inline uint64_t hex8_value(uint64_t word) {
  constexpr uint64_t kEachByte = 0x0101010101010101;
  uint64_t value = (word & 0x0F * kEachByte) + ((word >> 6) & kEachByte) * 9;
  value = ((value & 0x0F000F000F000F00) >> 8) | ((value & 0x000F000F000F000F) << 4);
  value = ((value & 0x00FF000000FF0000) >> 16) | ((value & 0x000000FF000000FF) << 8);
  value = ((value & 0x0000FFFF00000000) >> 32) | ((value & 0x000000000000FFFF) << 16);
  return value;
}

// The bytes at `p` as one little-endian word, the first in the lowest byte.
template <typename Word>
inline Word load_le_word(const char* p) {
  Word word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    for (size_t i = 0; i < sizeof word; ++i) word |= Word{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return word;
}

// The same for four hex digits loaded as one little-endian 32-bit word.
inline uint32_t hex4_value(uint32_t word) {
  constexpr uint32_t kEachByte = 0x01010101;
  uint32_t value = (word & 0x0F * kEachByte) + ((word >> 6) & kEachByte) * 9;
  value = ((value & 0x0F000F00) >> 8) | ((value & 0x000F000F) << 4);
  value = ((value & 0x00FF0000) >> 16) | ((value & 0x000000FF) << 8);
  return value;
}

// True when every byte of `word` is a hex digit, tested all at once rather
// than by a lookup each. Per byte: a digit is 0x30..0x39, a letter (0x20
// set) 0x61..0x66, tested by the carry into bit 7 of byte + (0x80 - bound),
// which cannot spill into the next byte while bit 7 of every byte is clear.
template <typename Word>
inline bool all_hex_digits(Word word) {
  constexpr Word kEachByte = static_cast<Word>(0x0101010101010101);
  constexpr Word kHighBits = static_cast<Word>(0x80 * kEachByte);
  const Word digit = static_cast<Word>((word + 0x50 * kEachByte) & ~(word + 0x46 * kEachByte));
  const Word folded = static_cast<Word>(word | 0x20 * kEachByte);
  const Word letter = static_cast<Word>((folded + 0x1F * kEachByte) & ~(folded + 0x19 * kEachByte));
  return (word & kHighBits) == 0 && ((digit | letter) & kHighBits) == kHighBits;
}

// scan_fixed_hex(p, 8) and scan_fixed_hex(p, 4) in one word each: they
// read every segment and offset of an .RMAP or .MAP file.
inline int64_t scan_fixed_hex8(const char* p) {
  const uint64_t word = load_le_word<uint64_t>(p);
  return all_hex_digits(word) ? static_cast<int64_t>(hex8_value(word)) : -1;
}

inline int64_t scan_fixed_hex4(const char* p) {
  const uint32_t word = load_le_word<uint32_t>(p);
  return all_hex_digits(word) ? static_cast<int64_t>(hex4_value(word)) : -1;
}

// ---------------------------------------------------------------------------
// The entry scanner.

// Readable bytes that stand behind the NUL of every line a LineReader hands
// out: the fixed-width fast path of scan_entry_fields looks at up to 13
// bytes of a line without stopping at its end.
inline constexpr size_t kLinePadding = 16;

// The fields of an entry line. The name is not copied: it stays in the
// line, `name_length` characters from `name`.
struct EntryFields {
  uint16_t segment = 0;
  uint32_t offset = 0;
  const char* name = nullptr;
  size_t name_length = 0;
};

// The longest name that an entry line gives.
inline constexpr size_t kMaxEntryName = 255;

// "SSSS:OOOOOOOO" read in one go; `p` moves behind it. False for any other
// width, read number by number then. Looks at 14 bytes whatever the line
// holds: a NUL among them fails a digit test, and nothing behind it counts.
inline bool scan_written_numbers(const char*& p, EntryFields& fields) {
  if (p[4] != ':') return false;
  const int64_t segment = scan_fixed_hex4(p);
  const int64_t offset = scan_fixed_hex8(p + 5);
  if (segment < 0 || offset < 0 || hex_digit_value(p[13]) >= 0) return false;
  fields.segment = static_cast<uint16_t>(segment);
  fields.offset = static_cast<uint32_t>(offset);
  p += 13;
  return true;
}

// Scans an entry line as " %hx:%lx %255s" does: blanks, the segment in hex
// (kept in 16 bits), a colon right behind it, the offset in hex (kept in 32
// bits), blanks, and the next run of at most 255 non-blank characters as
// the name. Returns how many of the three fields were read. Digits beyond
// what a field holds keep their low bits on every platform.
//
// "SSSS:OOOOOOOO", the numbers as the writers put them, is read in one go;
// other widths and forms by scan_hex. `text` needs kLinePadding readable
// bytes behind its NUL.
// Inline, as the fast paths are: it runs for every line of an .RMAP file.
inline int scan_entry_fields(const char* text, EntryFields& fields) {
  const char* p = text;
  if (!scan_written_numbers(p, fields)) {
    uint64_t value = 0;
    if (!scan_hex(p, value)) return 0;
    fields.segment = static_cast<uint16_t>(value);
    if (*p != ':') return 1;
    ++p;
    if (!scan_hex(p, value)) return 1;
    fields.offset = static_cast<uint32_t>(value);
  }
  p = skip_blanks(p);
  size_t length = 0;
  while (length < kMaxEntryName && !ends_word(p[length])) ++length;
  fields.name = p;
  fields.name_length = length;
  return length == 0 ? 2 : 3;
}

// ---------------------------------------------------------------------------
// The line reader.

// One line is at most kLineBuffer - 1 characters; a longer line is taken
// as several.
inline constexpr size_t kLineBuffer = 4096;

// Hands out the lines of a file as fgets with a buffer of kLineBuffer
// bytes would: up to and including the next line feed, at most
// kLineBuffer - 1 characters (a longer line comes as several pieces), the
// last one without line feed. The file is read in large blocks, and each
// line is NUL-terminated in place until the next one is asked for;
// kLinePadding readable bytes stand behind it.
class LineReader {
 public:
  explicit LineReader(std::FILE* file);

  // The next line, or null at the end of the file (or a read error).
  char* next() {
    release_line();
    for (;;) {
      char* start = buffer_.get() + begin_;
      const size_t available = end_ - begin_;
      const void* feed = std::memchr(start, '\n', std::min(available, kLineBuffer - 1));
      size_t length = 0;
      if (feed != nullptr) {
        length = static_cast<size_t>(static_cast<const char*>(feed) - start) + 1;
      } else if (available >= kLineBuffer - 1) {
        length = kLineBuffer - 1;
        cut_ = true;
      } else if (at_end_) {
        if (available == 0) return nullptr;
        length = available;
      } else {
        refill();
        continue;
      }
      begin_ += length;
      terminated_ = start + length;
      saved_ = *terminated_;
      *terminated_ = '\0';
      return start;
    }
  }

  // True when the line last handed out was cut at kLineBuffer - 1
  // characters: the next piece, if any, goes on with the same line.
  bool cut() const { return cut_; }

  // For the readers of a line shape of fixed width: the unread bytes from
  // the start of the next line on, `wanted` of them or more unless the file
  // ends before (fewer, none at its end). They are not NUL-terminated. The
  // caller takes a line from them with skip(), or asks next() for it.
  std::string_view peek(size_t wanted) {
    release_line();
    if (end_ - begin_ < wanted && !at_end_) refill();
    return {buffer_.get() + begin_, end_ - begin_};
  }

  // Takes the first `length` bytes that peek() showed as whole lines, each
  // ending with its line feed and none longer than kLineBuffer - 1.
  void skip(size_t length) { begin_ += length; }

 private:
  // The line handed out before gets its byte back behind it.
  void release_line() {
    cut_ = false;
    if (terminated_ != nullptr) *terminated_ = saved_;
    terminated_ = nullptr;
  }
  void refill();
  void clear_padding();  // the kLinePadding bytes behind the bytes read

  std::FILE* file_;
  size_t block_;                    // bytes read at most in one go
  std::unique_ptr<char[]> buffer_;  // block_ bytes, then kLinePadding
  size_t begin_ = 0;                // the next line starts here
  size_t end_ = 0;                  // behind the bytes read so far
  bool at_end_ = false;
  char* terminated_ = nullptr;      // where the NUL of the current line stands
  char saved_ = 0;                  // the byte it replaced
  bool cut_ = false;                // see cut()
};

// ---------------------------------------------------------------------------
// The reader loop. It opens the file, hands every line that is not blank
// to the rules of its format, counts the entries they take and stops at
// the limit, and closes the file with the messages every list file shares.
// A format is a set of rules: which lines are headers or comments, where
// the table ends, how an entry is read and stored. A linker's own map, for
// one, would be rules that skip the lines up to its table's header, read
// the entries behind it and end the table at its end marker.

// What a list file is called in the shared messages.
struct ListFileKind {
  const char* file;          // ".MAP": "Got 3 entries from .MAP file."
  const char* entry_title;   // "Export": "Export entry 3 (line 9) does not ..."
  const char* entry_lower;   // "export": "Error reading export entry 3 (line 9)!"
  const char* entries;       // "exports": "Too many (over 32767) exports in .MAP file!"
  const char* limit_name;    // "MAX_EXPORTS", named in the hint of that message
  int32_t max_entries;       // the entry that makes the count reach it is refused
};

// One line as the rules see it.
struct ListLine {
  const char* text;  // from the first non-blank character on; never empty.
                     // kLinePadding readable bytes stand behind its NUL.
  long number;       // 1 for the first line; every piece of a cut line counts
  int32_t entries;   // entries taken before this line: the slot of the next
  long file_line = 0;      // the line of the file: the pieces of a cut line share it
  bool continued = false;  // a later piece of a line longer than kLineBuffer - 1
};

// The line as the forms that count the file's own lines name it in their
// messages.
inline ListLine numbered_by_file_line(const ListLine& line) {
  ListLine numbered = line;
  numbered.number = line.file_line;
  return numbered;
}

// What the rules make of a line.
enum class LineVerdict {
  kSkip,    // not an entry (a header, a comment): read on
  kEntry,   // stored as entry `entries`: counted
  kEnd,     // the table ends here: the rest of the file is not read
  kRefuse,  // printed why: the file is refused with kStatusBadInput
  kRestart, // the lines taken so far were no entries: the count starts
            // again from 0 (the rules clear the slots they filled)
};

// The shared messages of a refused line, for the rules to print.
void print_not_an_entry(const ListFileKind& kind, const ListLine& line);   // does not start with 0
void print_unreadable_entry(const ListFileKind& kind, const ListLine& line);  // fields missing
// The limits of the forms that refuse rather than cut: a line of more than
// kLineBuffer - 1 characters (given its later piece), a name of more than
// kMaxEntryName.
void print_line_too_long(const ListFileKind& kind, const ListLine& line);
void print_name_too_long(const ListFileKind& kind, const ListLine& line);

// True when the segment of an entry line selects one of `sections_count`
// sections; else prints which entry does not, for the rules to refuse the
// line before anything of the image is touched.
bool entry_has_section(const ListFileKind& kind, const ListLine& line, const EntryFields& fields,
                       int32_t sections_count);

// The parts of the loop that do not depend on the rules.
std::FILE* open_list_for_reading(const char* fname);  // null with the message
void print_too_many_entries(const ListFileKind& kind);
// Closes the file; the number of entries, or the failure (a read error
// found here included).
int32_t finish_list_reading(std::FILE* file, const char* fname, const ListFileKind& kind, int32_t result,
                            int32_t count);

// The rules of a format: a verdict for every line that is not blank.
// Rules may also have `bool finish()`, called when the file has been read
// to its end or to the end of its table: false (having printed why)
// refuses the file, as a file that lacks its table is refused.
template <typename Rules>
concept ListLineRules = requires(Rules& rules, const ListLine& line) {
  { rules.read_line(line) } -> std::same_as<LineVerdict>;
};

// Rules may also read the line shape that their own writer puts out
// without the line reader: `WrittenLines read_written_lines(std::string_view
// bytes, int32_t slot, int32_t room)` gets the unread bytes of the file
// from the start of a line on (at least kWrittenLinePeek of them unless the
// file ends before) and takes the lines of that shape that follow one
// another there, at most `room` of them, storing their entries from `slot`
// on; it stops at the first other line, or a line that the bytes hold only
// in part, which then goes to the line reader and read_line as every line
// did. A line that it takes must be one that read_line would take as the
// same entry, so that the fast path changes nothing but the time.
inline constexpr size_t kWrittenLinePeek = 64;

struct WrittenLines {
  int32_t lines = 0;  // entries taken, one per line
  size_t bytes = 0;   // their length, line feeds included
};

template <typename Rules>
concept WrittenLineRules = requires(Rules& rules, std::string_view bytes, int32_t slot, int32_t room) {
  { rules.read_written_lines(bytes, slot, room) } -> std::same_as<WrittenLines>;
};

template <ListLineRules Rules>
bool finish_list_rules(Rules& rules) {
  if constexpr (requires { { rules.finish() } -> std::same_as<bool>; }) {
    return rules.finish();
  } else {
    return true;
  }
}

// The next lines through the rules' reader of their written shape, if they
// have one; none taken otherwise.
template <ListLineRules Rules>
WrittenLines take_written_lines(LineReader& lines, Rules& rules, int32_t slot, int32_t room) {
  if constexpr (WrittenLineRules<Rules>) {
    const WrittenLines written = rules.read_written_lines(lines.peek(kWrittenLinePeek), slot, room);
    lines.skip(written.bytes);
    return written;
  } else {
    return {};
  }
}

// Reads the list file `fname` with `rules`.
// Returns the number of entries taken (and prints "Got N entries from
// <kind> file."), or kStatusCannotOpen, kStatusBadInput (a refused line),
// kStatusReadError, kStatusTooMany. Entries stored before a failure stay
// where the rules put them.
template <ListLineRules Rules>
int32_t read_list_file(const char* fname, const ListFileKind& kind, Rules& rules) {
  std::FILE* file = open_list_for_reading(fname);
  if (file == nullptr) return kStatusCannotOpen;
  int32_t count = 0;
  int32_t result = kStatusOk;
  {
    LineReader lines(file);
    long number = 0;
    long file_line = 0;
    bool continued = false;
    for (;;) {
      const WrittenLines written =
          continued ? WrittenLines{} : take_written_lines(lines, rules, count, kind.max_entries - count);
      if (written.lines != 0) {
        number += written.lines;
        file_line += written.lines;
        count += written.lines;
        if (count == kind.max_entries) {
          print_too_many_entries(kind);
          result = kStatusTooMany;
          break;
        }
        continue;
      }
      const char* line = lines.next();
      if (line == nullptr) break;
      ++number;
      if (!continued) ++file_line;
      const bool piece_continued = continued;
      continued = lines.cut();
      const char* text = skip_blanks(line);
      if (*text == '\0') continue;
      const LineVerdict verdict = rules.read_line(ListLine{text, number, count, file_line, piece_continued});
      if (verdict == LineVerdict::kSkip) continue;
      if (verdict == LineVerdict::kEnd) break;
      if (verdict == LineVerdict::kRefuse) {
        result = kStatusBadInput;
        break;
      }
      if (verdict == LineVerdict::kRestart) {
        count = 0;
        continue;
      }
      if (++count == kind.max_entries) {
        print_too_many_entries(kind);
        result = kStatusTooMany;
        break;
      }
    }
  }
  // A file that could not be read to its end is a read error, reported
  // below, rather than a file without its table.
  if (result == kStatusOk && !std::ferror(file) && !finish_list_rules(rules)) result = kStatusBadInput;
  return finish_list_reading(file, fname, kind, result, count);
}

// ---------------------------------------------------------------------------
// The writer pieces.

// Opens the list file `fname` for writing, with the message when it
// cannot be, and returns the name of the PE file `fname_out` without its
// folder, which the first line of every list file names. Null when the
// file cannot be opened.
OwnedText open_list_file(OutputFile& out, const char* fname, const char* fname_out);

// The lines of a list file, gathered in memory and handed to the stream
// in pieces of about kListPiece bytes: one formatted print per line costs
// more than everything else in writing a .DEF file of 32,766 names. The
// put_ functions write exactly what the printf conversion named beside
// them would.
inline constexpr size_t kListPiece = 64 * 1024;

// The piece of the files that run to tens of MB (the .RMAP file of a large
// DLL): each write call costs the file system more than its bytes, and
// sixteen times fewer of them take a tenth off extracting such a file.
inline constexpr size_t kLongListPiece = 1024 * 1024;

struct ListText {
  OutputFile* file = nullptr;
  std::string buffer;  // room; the text is its first `used` bytes
  size_t used = 0;
  size_t piece = kListPiece;  // handed on when this much is gathered
  uint64_t handed_on = 0;     // the bytes handed to the stream so far
};

// Every byte of the file then goes through the ListText, the header lines
// too: the stream is set to keep no buffer of its own, so that each piece
// reaches the file in one write rather than through the stream's small
// buffer. Call before anything is written to the stream. A long file's
// bytes start on their way to the disk as they are handed on
// (write_back_early). `expected`, when the writer knows it, is about how
// many bytes the text takes: its room then starts at that size (at most a
// piece and a line) instead of doubling its way there.
ListText start_list_text(OutputFile& file, size_t piece = kListPiece, size_t expected = 0);

// Text formatted as by printf.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void put_formatted(ListText& out, const char* format, ...);

// Makes room for `length` more bytes; see list_text_room.
void grow_list_text(ListText& out, size_t length);

// Where `length` more bytes go. The room starts small and doubles as the
// text needs it, up to a piece and the line that fills it: a short list
// file does not pay for a whole piece of fresh memory.
inline char* list_text_room(ListText& out, size_t length) {
  if (out.used + length > out.buffer.size()) grow_list_text(out, length);
  return out.buffer.data() + out.used;
}

inline void put_text(ListText& out, const char* text, size_t length) {
  std::memcpy(list_text_room(out, length), text, length);
  out.used += length;
}

// "%s"
inline void put_text(ListText& out, const char* text) { put_text(out, text, std::strlen(text)); }

// The two hex digits of every byte value, in upper and in lower case: the
// numbers of the long list files are put two digits at a time.
constexpr std::array<char, 512> hex_pairs(const char (&digits)[17]) {
  std::array<char, 512> pairs{};
  for (size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = digits[byte >> 4];
    pairs[2 * byte + 1] = digits[byte & 15];
  }
  return pairs;
}
inline constexpr std::array<char, 512> kUpperHexPairs = hex_pairs("0123456789ABCDEF");
inline constexpr std::array<char, 512> kLowerHexPairs = hex_pairs("0123456789abcdef");

// "%0<digits>lX" and "%0<digits>lx" of a value that has at most `digits`
// digits (an even count), written at `at`.
inline void write_hex_pairs(char* at, uint32_t value, int digits, const std::array<char, 512>& pairs) {
  for (int i = digits - 2; i >= 0; i -= 2, value >>= 8) {
    std::memcpy(at + i, &pairs[2 * (value & 0xFF)], 2);
  }
}
inline void write_upper_hex_pairs(char* at, uint32_t value, int digits) {
  write_hex_pairs(at, value, digits, kUpperHexPairs);
}
inline void write_lower_hex_pairs(char* at, uint32_t value, int digits) {
  write_hex_pairs(at, value, digits, kLowerHexPairs);
}

// "%-<width>s" of the `length` bytes at `text`, written at `at`, for a
// width of at most kMostPadding; returns where the field ends. The blanks
// are copied whole behind a shorter text, so `at` needs `length` + `width`
// bytes of room, and what follows the field is written over those it does
// not need.
inline constexpr size_t kMostPadding = 64;
inline char* write_padded(char* at, const char* text, size_t length, size_t width) {
  static constexpr char kBlanks[kMostPadding + 1] = "                                                                ";
  static_assert(sizeof kBlanks == kMostPadding + 1 && kBlanks[kMostPadding - 1] == ' ');
  std::memcpy(at, text, length);
  at += length;
  if (length >= width) return at;
  std::memcpy(at, kBlanks, width);
  return at + (width - length);
}

// Hands the text to the stream.
void flush_list_text(ListText& out);

// Hands a full piece to the stream; call at the end of each line.
inline void end_list_line(ListText& out) {
  if (out.used >= out.piece) flush_list_text(out);
}

// Completes a list file; "Write error in '%s'." and -5 when a write or the
// close failed (a full disk), else 0.
Status close_list_file(OutputFile& out, const char* fname);

}  // namespace dirsmith
