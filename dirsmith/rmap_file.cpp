#include "rmap_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

  // Half a million lines of an extracted file come this way; the line
  // reader's search for each line feed alone costs more than reading one.
  WrittenLines read_written_lines(std::string_view bytes, int32_t slot, int32_t room);
};

// The rules without the fast path.
struct GeneralRmapRules {
  RmapRules rules;
  LineVerdict read_line(const ListLine& line) { return rules.read_line(line); }
};

// The columns of a written line:
//   "  0001:00000010       HIGHLOW  ; RVA=0x00001010\n"
//    0 2   6       15     22       30
constexpr size_t kSegmentColumn = 2;
constexpr size_t kOffsetColumn = 7;
constexpr size_t kGapColumn = 15;
constexpr size_t kTypeColumn = 22;
constexpr size_t kPaddedTypeWidth = 8;
constexpr char kGap[] = "       ";
constexpr char kRvaLead[] = " ; RVA=0x";
constexpr size_t kRvaLeadLength = sizeof kRvaLead - 1;
constexpr size_t kRvaDigits = 8;  // as scan_fixed_hex8 reads them
constexpr size_t kShortestWrittenLine = kTypeColumn + kPaddedTypeWidth + kRvaLeadLength + kRvaDigits + 1;
static_assert(kTypeColumn + kLongestRelocationMethod + kRvaLeadLength + kRvaDigits + 1 <= kWrittenLinePeek);

// The first 8 bytes of each type's column as the writer pads it, as one
// number, and a table that finds the type from that number with one
// multiplication: the 16 numbers fall into 16 different of its 32 slots.
using TypeHead = std::array<char, kPaddedTypeWidth>;

constexpr std::array<uint64_t, 16> kWrittenTypeHeads = [] {
  std::array<uint64_t, 16> heads{};
  for (size_t type = 0; type < heads.size(); ++type) {
    TypeHead head{};
    for (size_t i = 0; i < head.size(); ++i) {
      head[i] = i < kRelocationMethodLengths[type] ? relocation_methods[type][i] : ' ';
    }
    heads[type] = std::bit_cast<uint64_t>(head);
  }
  return heads;
}();

constexpr uint64_t kTypeHashFactor = 0xF03EDCA7E2DCAA37;
constexpr int kTypeHashShift = 59;

constexpr size_t type_hash(uint64_t head) { return static_cast<size_t>((head * kTypeHashFactor) >> kTypeHashShift); }

constexpr std::array<int8_t, 32> kTypeByHash = [] {
  std::array<int8_t, 32> table{};
  table.fill(-1);
  for (size_t type = 0; type < kWrittenTypeHeads.size(); ++type) {
    table[type_hash(kWrittenTypeHeads[type])] = static_cast<int8_t>(type);
  }
  return table;
}();

static_assert(std::count(kTypeByHash.begin(), kTypeByHash.end(), -1) == 32 - 16, "two types share a slot");

// The type whose padded column starts the 8 bytes at `column`; -1.
int32_t find_written_type(const char* column) {
  TypeHead head;
  std::memcpy(head.data(), column, head.size());
  const uint64_t word = std::bit_cast<uint64_t>(head);
  const int32_t type = kTypeByHash[type_hash(word)];
  return type >= 0 && kWrittenTypeHeads[static_cast<size_t>(type)] == word ? type : -1;
}

// Everything of a line of `width` type characters but the type's column:
// the blanks, the colon and the segment's leading 0, the hex digits, the
// RVA's lead and the line feed. `line` has the line's length readable.
bool written_columns_hold_one_by_one(const char* line, size_t width) {
  if (line[0] != ' ' || line[1] != ' ' || line[kSegmentColumn] != '0' || line[kOffsetColumn - 1] != ':' ||
      std::memcmp(line + kGapColumn, kGap, kTypeColumn - kGapColumn) != 0 ||
      scan_fixed_hex4(line + kSegmentColumn) < 0 || scan_fixed_hex8(line + kOffsetColumn) < 0) {
    return false;
  }
  const char* rva = line + kTypeColumn + width;
  return std::memcmp(rva, kRvaLead, kRvaLeadLength) == 0 && scan_fixed_hex8(rva + kRvaLeadLength) >= 0 &&
         rva[kRvaLeadLength + kRvaDigits] == '\n';
}

#if defined(__SSE2__)
// The same for the common width of 8, the 48 bytes of the line in three
// vectors: each byte compared with what the shape wants there, and tested
// for a hex digit, in one go. A byte of 0x80 or more is below every bound
// of the signed comparisons and so no digit.
uint32_t bytes_equal(const char* at, __m128i expected) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, expected)));
}

uint32_t hex_digits(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
}

bool padded_columns_hold(const char* line) {
  // Bytes 0..15 "  0SSS:OOOOOOOO ", 16..31 "      TTTTTTTT ;", 32..47 " RVA=0xRRRRRRRR\n";
  // bit i of a mask stands for byte i of its vector.
  constexpr uint32_t kFixed0 = 0x8047;  // 0, 1, 2, 6, 15
  constexpr uint32_t kHex0 = 0x7FB8;    // 3, 4, 5, 7..14
  constexpr uint32_t kFixed1 = 0xC03F;  // 0..5, 14, 15
  constexpr uint32_t kFixed2 = 0x807F;  // 0..6, 15
  constexpr uint32_t kHex2 = 0x7F80;    // 7..14
  const __m128i fixed0 = _mm_setr_epi8(' ', ' ', '0', 0, 0, 0, ':', 0, 0, 0, 0, 0, 0, 0, 0, ' ');
  const __m128i fixed1 = _mm_setr_epi8(' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0, ' ', ';');
  const __m128i fixed2 = _mm_setr_epi8(' ', 'R', 'V', 'A', '=', '0', 'x', 0, 0, 0, 0, 0, 0, 0, 0, '\n');
  return (bytes_equal(line, fixed0) & kFixed0) == kFixed0 && (hex_digits(line) & kHex0) == kHex0 &&
         (bytes_equal(line + 16, fixed1) & kFixed1) == kFixed1 &&
         (bytes_equal(line + 32, fixed2) & kFixed2) == kFixed2 && (hex_digits(line + 32) & kHex2) == kHex2;
}
#else
bool padded_columns_hold(const char* line) { return written_columns_hold_one_by_one(line, kPaddedTypeWidth); }
#endif

// The segment and the offset of a line whose columns hold hex digits where
// the numbers stand, as hex4_value and hex8_value give them.
struct WrittenNumbers {
  uint32_t segment;
  uint32_t offset;
};

#if defined(__SSE2__) && defined(__x86_64__)
// The twelve digits in one go from the line's first 16 bytes: each digit's
// value as the word-wide decoders take it, then each pair of digits made a
// byte in 16-bit lanes, the segment's lanes from the bytes as they stand
// and the offset's from the bytes moved down by one, since its digits start
// at an odd column.
WrittenNumbers written_numbers(const char* line) {
  static_assert(kSegmentColumn == 2 && kOffsetColumn == 7, "the lanes below hold the digits of these columns");
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  const __m128i low_nibbles = _mm_and_si128(bytes, _mm_set1_epi8(0x0F));
  const __m128i letters = _mm_and_si128(_mm_srli_epi16(bytes, 6), _mm_set1_epi8(0x01));  // 1 for A-F, a-f
  const __m128i digits = _mm_add_epi8(low_nibbles, _mm_or_si128(_mm_slli_epi16(letters, 3), letters));
  const auto pairs = [](__m128i lanes) {
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lanes, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(lanes, 8));
  };
  // Bytes 0..7: the segment's pairs at 1 and 2; bytes 8..15: the offset's at 11..14.
  const __m128i packed = _mm_packus_epi16(pairs(digits), pairs(_mm_srli_si128(digits, 1)));
  const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(packed));
  const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(packed, packed)));
  const auto segment = static_cast<uint32_t>((low >> 8) & 0xFFFF);
  const auto offset = static_cast<uint32_t>(high >> 24);
  return {((segment & 0xFF) << 8) | (segment >> 8), __builtin_bswap32(offset)};
}
#else
WrittenNumbers written_numbers(const char* line) {
  return {hex4_value(load_le_word<uint32_t>(line + kSegmentColumn)),
          static_cast<uint32_t>(hex8_value(load_le_word<uint64_t>(line + kOffsetColumn)))};
}
#endif

// The line's type and the width of its type column, or -1. The padded
// width of nearly every line is tried first, by the columns alone: the
// line's length then does not wait for the lookup of its type, and the
// next line can be read on at once. `left` bytes are readable at `line`,
// at least kShortestWrittenLine.
inline int32_t find_written_columns(const char* line, size_t left, size_t& width) {
  const bool padded = padded_columns_hold(line);
  const int32_t type = find_written_type(line + kTypeColumn);
  if (type < 0) return -1;
  const size_t name_length = kRelocationMethodLengths[static_cast<size_t>(type)];
  width = std::max(name_length, kPaddedTypeWidth);
  if (width == kPaddedTypeWidth) return padded ? type : -1;
  const size_t length = kTypeColumn + width + kRvaLeadLength + kRvaDigits + 1;
  const char* name_rest = relocation_methods[type] + kPaddedTypeWidth;
  if (left < length || !written_columns_hold_one_by_one(line, width) ||
      std::memcmp(line + kTypeColumn + kPaddedTypeWidth, name_rest, width - kPaddedTypeWidth) != 0) {
    return -1;
  }
  return type;
}

// The length of the written line at `line` (`left` bytes readable there),
// its entry stored; 0 when it is no such line. Inline, so that the loop over
// a block's lines runs without a call per line.
inline size_t take_written_rmap_line(const char* line, size_t left, int32_t sections_count, RelocationEntry& entry) {
  if (left < kShortestWrittenLine) return 0;
  size_t width = 0;
  const int32_t type = find_written_columns(line, left, width);
  if (type < 0) return 0;
  // The columns hold hex digits where the numbers stand, so their values
  // are taken without testing the digits again.
  const WrittenNumbers numbers = written_numbers(line);
  if (!segment_selects_section(numbers.segment, sections_count)) return 0;
  entry = RelocationEntry(static_cast<uint16_t>(numbers.segment), numbers.offset, static_cast<uint8_t>(type));
  return kTypeColumn + width + kRvaLeadLength + kRvaDigits + 1;
}

WrittenLines RmapRules::read_written_lines(std::string_view bytes, int32_t slot, int32_t room) {
  WrittenLines written;
  const char* line = bytes.data();
  size_t left = bytes.size();
  RelocationEntry* entry = &relocations[static_cast<size_t>(slot)];
  while (written.lines < room) {
    const size_t length = take_written_rmap_line(line, left, sections_count, *entry);
    if (length == 0) break;
    line += length;
    left -= length;
    ++entry;
    ++written.lines;
  }
  written.bytes = bytes.size() - left;
  return written;
}

}  // namespace

size_t read_written_rmap_line(std::string_view bytes, int32_t sections_count, RelocationEntry& entry) {
  return take_written_rmap_line(bytes.data(), bytes.size(), sections_count, entry);
}

namespace {

// The type column of each type as the writer pads it ("%-8s"), with what
// follows up to the RVA's digits.
struct WrittenTypeColumn {
  std::array<char, kLongestRelocationMethod + kRvaLeadLength> text{};
  size_t length = 0;
};

constexpr std::array<WrittenTypeColumn, 16> kWrittenTypeColumns = [] {
  std::array<WrittenTypeColumn, 16> columns{};
  for (size_t type = 0; type < columns.size(); ++type) {
    WrittenTypeColumn& column = columns[type];
    const size_t name_length = kRelocationMethodLengths[type];
    for (size_t i = 0; i < name_length; ++i) column.text[column.length++] = relocation_methods[type][i];
    while (column.length < kPaddedTypeWidth) column.text[column.length++] = ' ';
    for (size_t i = 0; i < kRvaLeadLength; ++i) column.text[column.length++] = kRvaLead[i];
  }
  return columns;
}();

// One .RMAP line, "  %04lX:%08lX       %-8s ; RVA=0x%08lX\n", put in place
// column by column: half a million of them make the file of a large DLL.
void put_rmap_line(ListText& out, const RelocationEntry& entry, uint32_t rva) {
  const WrittenTypeColumn& column = kWrittenTypeColumns[entry.type & 15];
  const size_t length = kTypeColumn + column.length + kRvaDigits + 1;
  char* line = list_text_room(out, length);
  std::memcpy(line, "  ", kSegmentColumn);
  write_upper_hex_pairs(line + kSegmentColumn, entry.segment, 4);
  line[kOffsetColumn - 1] = ':';
  write_upper_hex_pairs(line + kOffsetColumn, entry.offset, 8);
  std::memcpy(line + kGapColumn, kGap, kTypeColumn - kGapColumn);
  std::memcpy(line + kTypeColumn, column.text.data(), column.length);
  write_upper_hex_pairs(line + kTypeColumn + column.length, rva, static_cast<int>(kRvaDigits));
  line[length - 1] = '\n';
  out.used += length;
  end_list_line(out);
}

}  // namespace

int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count) {
  RmapRules rules{relocations, sections_count};
  return read_list_file(fname_rmap, kRmapFile, rules);
}

int32_t read_rmap_general(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count) {
  GeneralRmapRules rules{{relocations, sections_count}};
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
  // The header's few lines, then a line of kShortestWrittenLine bytes or
  // more per relocation.
  constexpr size_t kHeaderRoom = 256;
  const size_t expected = kHeaderRoom + kShortestWrittenLine * static_cast<size_t>(count);
  ListText lines = start_list_text(out, kLongListPiece, expected);
  put_formatted(lines, "; Relocations list file for %s\n", module_file.get());
  put_text(lines, "; This file can be loaded by Dirsmith in order to\n");
  put_text(lines, "; rebuild relocation table inside target PE file.\n\n");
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
