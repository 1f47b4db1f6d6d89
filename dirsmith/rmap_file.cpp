#include "rmap_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "atomic_output.h"
#include "file_names.h"
#include "map_file.h"
#include "run_flags.h"
#include "whole_file.h"

namespace dirsmith {

const char* const relocation_methods[16] = {
    "ABSOLUTE", "HIGH",  "LOW",        "HIGHLOW", "HIGHADJ", "MIPS_JMPADDR", "TYPE6",  "TYPE7",
    "TYPE8",    "IA64_IMM64", "DIR64", "TYPE11",  "TYPE12",  "TYPE13",       "TYPE14", "TYPE15"};

namespace {

// One read of a line; a longer line is taken as several.
constexpr size_t kLineBuffer = 4096;
// The reader takes the file in blocks of this size. Behind them stand
// spare bytes: room for the NUL of the last line, and bytes that a scan of
// a fixed width may look at behind a short line.
constexpr size_t kReadBlock = size_t{1} << 20;
constexpr size_t kSpareBytes = 16;

// The longest type name, MIPS_JMPADDR.
constexpr size_t kLongestMethod = 12;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Lengths of the names in relocation_methods: only names of the right
// length are compared, which matters for half a million lookups.
const std::array<size_t, 16>& method_lengths() {
  static const std::array<size_t, 16> lengths = [] {
    std::array<size_t, 16> result{};
    for (size_t type = 0; type < result.size(); ++type) result[type] = std::strlen(relocation_methods[type]);
    return result;
  }();
  return lengths;
}

// Letter case is ignored for ASCII letters alone, the same on every
// platform and locale, unlike strcasecmp and _stricmp: the name is put in
// upper case once and then compared as bytes.
int32_t find_relocation_method(const char* name, size_t length) {
  if (length == 0 || length > kLongestMethod) return -1;
  char upper[kLongestMethod];
  for (size_t i = 0; i < length; ++i) upper[i] = ascii_upper(name[i]);
  const auto& lengths = method_lengths();
  for (int32_t type = 0; type < 16; ++type) {
    if (lengths[static_cast<size_t>(type)] == length && std::memcmp(upper, relocation_methods[type], length) == 0) {
      return type;
    }
  }
  return -1;
}

// A run of 1 to 16 hex digits at `p`, which moves past it; false for none
// or for more than 64 bits can hold.
bool read_plain_hex(const char*& p, uint64_t& value) {
  value = 0;
  int digits = 0;
  for (int v = hex_digit_value(*p); v >= 0; v = hex_digit_value(*++p), ++digits) {
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return digits > 0 && digits <= 16;
}

// `count` hex digits at `p` without a branch per digit; negative when one
// of them is none (a NUL included, so nothing behind a line's end counts).
int64_t fixed_hex(const char* p, int count) {
  int64_t value = 0;
  int invalid = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = hex_digit_value(p[i]);
    invalid |= digit;
    value = (value << 4) | (digit & 15);
  }
  return invalid < 0 ? -1 : value;
}

// "SSSS:OOOOOOOO" as create_rmap writes it, read in one go; `p` moves
// behind it. False for any other width, read digit by digit then. The
// caller's text has at least 13 readable bytes (the LineReader keeps
// spare bytes behind every line).
bool read_written_numbers(const char*& p, uint64_t& segment, uint64_t& offset) {
  if (p[4] != ':') return false;
  const int64_t high = fixed_hex(p, 4);
  const int64_t low = fixed_hex(p + 5, 8);
  if (high < 0 || low < 0 || hex_digit_value(p[13]) >= 0) return false;
  segment = static_cast<uint64_t>(high);
  offset = static_cast<uint64_t>(low);
  p += 13;
  return true;
}

// Where the type name starts and how long it is (at most 255 characters).
struct NameField {
  const char* text = nullptr;
  size_t length = 0;
};

// The shape that nearly every entry line has, "SSSS:OOOOOOOO name", read
// without the general scanner: a .RMAP file holds up to half a million of
// them. False for any other shape (a sign or 0x before a number, blanks
// after the colon, more digits than 64 bits hold); the general scanner
// then reads the line, and for the lines taken here it gives the same.
bool scan_plain_entry(const char* text, RelocationEntry& entry, NameField& name) {
  const char* p = text;
  uint64_t segment = 0;
  uint64_t offset = 0;
  if (!read_written_numbers(p, segment, offset)) {
    if (!read_plain_hex(p, segment) || *p++ != ':') return false;
    if (!read_plain_hex(p, offset)) return false;
  }
  if (*p != '\0' && !is_blank(*p)) return false;
  while (is_blank(*p)) ++p;
  name.text = p;
  while (name.length < 255 && !ends_word(p[name.length])) ++name.length;
  entry.segment = static_cast<uint16_t>(segment);
  entry.offset = static_cast<uint32_t>(offset);
  return true;
}

// The type of an entry line, or -1 when the line lacks a field or names
// no known type.
int32_t scan_entry_fields(const char* text, RelocationEntry& entry) {
  NameField name;
  if (scan_plain_entry(text, entry, name)) return find_relocation_method(name.text, name.length);
  char type_name[256];
  type_name[0] = '\0';
  if (scan_segment_offset_name(text, entry.segment, entry.offset, type_name) < 3) return -1;
  return recognize_relocation_method(type_name);
}

bool selects_section(uint32_t segment, int32_t sections_count) {
  return static_cast<int32_t>(segment & 63) <= sections_count;
}

void print_no_section(long entry, const long* line, uint32_t segment, int32_t sections_count) {
  if (line != nullptr) {
    std::printf("Relocation entry %ld (line %ld) names segment %04X, but the file has only %ld sections!\n",
                entry, *line, static_cast<unsigned>(segment), static_cast<long>(sections_count));
  } else {
    std::printf("Relocation entry %ld names segment %04X, but the file has only %ld sections!\n", entry,
                static_cast<unsigned>(segment), static_cast<long>(sections_count));
  }
  print_hint("Fix the .RMAP file so that every segment names a section of the PE file.");
}

// Reads one entry line (its first non-blank character is '0') into
// `entry`. -2 with the message when the line is not a whole entry or names
// a segment without section.
int32_t scan_rmap_entry(const char* text, RelocationEntry& entry, long count, long line_number,
                        int32_t sections_count) {
  const int32_t type = scan_entry_fields(text, entry);
  if (type < 0) {
    std::printf("Error reading relocation entry %ld (line %ld)!\n", count, line_number);
    print_hint("Fix the .RMAP file and then retry.");
    return -2;
  }
  // Refused here, before any change to the image, so that no later step
  // has to take an address from a section slot that holds nothing.
  if (!selects_section(entry.segment, sections_count)) {
    print_no_section(count, &line_number, entry.segment, sections_count);
    return -2;
  }
  entry.type = static_cast<uint8_t>(type);
  return 0;
}

// Hands out the lines of a file as fgets with a buffer of kLineBuffer
// bytes would: up to and including the next line feed, at most
// kLineBuffer - 1 characters (a longer line comes as several pieces), the
// last one without line feed. The file is read in large blocks, and each
// line is NUL-terminated in place until the next one is asked for.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file), buffer_(new (std::nothrow) char[kReadBlock + kSpareBytes]()) {
    if (buffer_ == nullptr) abort_on_memory_error();
  }

  // The next line, or null at the end of the file (or a read error).
  char* next() {
    if (terminated_ != nullptr) *terminated_ = saved_;
    terminated_ = nullptr;
    for (;;) {
      char* start = buffer_.get() + begin_;
      const size_t available = end_ - begin_;
      const void* feed = std::memchr(start, '\n', std::min(available, kLineBuffer - 1));
      size_t length = 0;
      if (feed != nullptr) {
        length = static_cast<size_t>(static_cast<const char*>(feed) - start) + 1;
      } else if (available >= kLineBuffer - 1) {
        length = kLineBuffer - 1;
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

 private:
  void refill() {
    const size_t rest = end_ - begin_;
    std::memmove(buffer_.get(), buffer_.get() + begin_, rest);
    begin_ = 0;
    const size_t got = std::fread(buffer_.get() + rest, 1, kReadBlock - rest, file_);
    end_ = rest + got;
    if (got == 0) at_end_ = true;
  }

  std::FILE* file_;
  std::unique_ptr<char[]> buffer_;  // kReadBlock bytes, then kSpareBytes
  size_t begin_ = 0;                // the next line starts here
  size_t end_ = 0;                  // behind the bytes read so far
  bool at_end_ = false;
  char* terminated_ = nullptr;      // where the NUL of the current line stands
  char saved_ = 0;                  // the byte it replaced
};

// The sort key of a list: the segment, less the lowest one, above the
// offset, in as few bits as the list needs. It orders records as their
// segment and then their offset do.
struct SortKey {
  uint16_t lowest_segment = 0;
  int offset_bits = 0;
  uint64_t of(const RelocationEntry& entry) const {
    return (uint64_t{static_cast<uint16_t>(entry.segment - lowest_segment)} << offset_bits) | entry.offset;
  }
};

// Digits of up to 12 bits: 4096 counters stay in the cache, and a list of
// a few sections of a few MiB is sorted in two passes.
constexpr int kMaxDigitBits = 12;

// One counting pass of the radix sort: the records of `from` go to `to`
// ordered by one digit of their key, keeping their order otherwise.
void scatter_by_digit(const RelocationEntry* from, RelocationEntry* to, size_t count, const SortKey& key,
                      int shift, uint32_t digit_mask, std::vector<uint32_t>& next) {
  std::fill(next.begin(), next.end(), 0);
  for (size_t i = 0; i < count; ++i) ++next[(key.of(from[i]) >> shift) & digit_mask];
  uint32_t position = 0;
  for (uint32_t& slot : next) {
    const uint32_t in_bucket = slot;
    slot = position;
    position += in_bucket;
  }
  for (size_t i = 0; i < count; ++i) to[next[(key.of(from[i]) >> shift) & digit_mask]++] = from[i];
}

// Formats one .RMAP line as "  %04lX:%08lX       %-8s ; RVA=0x%08lX\n"
// would, into `line`; returns its length. printf costs more than the rest
// of writing a list of half a million lines.
size_t format_rmap_line(char* line, uint32_t segment, uint32_t offset, const char* name, uint32_t rva) {
  const auto put_hex = [](char* at, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4) at[i] = "0123456789ABCDEF"[value & 15];
  };
  char* p = line;
  *p++ = ' ';
  *p++ = ' ';
  put_hex(p, segment, 4);
  p += 4;
  *p++ = ':';
  put_hex(p, offset, 8);
  p += 8;
  std::memset(p, ' ', 7);
  p += 7;
  const size_t name_length = std::strlen(name);
  std::memcpy(p, name, name_length);
  p += name_length;
  for (size_t i = name_length; i < 8; ++i) *p++ = ' ';
  std::memcpy(p, " ; RVA=0x", 9);
  p += 9;
  put_hex(p, rva, 8);
  p += 8;
  *p++ = '\n';
  return static_cast<size_t>(p - line);
}

}  // namespace

int32_t recognize_relocation_method(const char* name) { return find_relocation_method(name, std::strlen(name)); }

// The .RMAP file as read: comment lines (first non-blank character ';')
// and blank lines anywhere, every other line an entry:
//   "  0001:00000010       HIGHLOW  ; RVA=0x00001010"
//      segment:offset in hex, then a type name from relocation_methods in
//      any letter case; the rest of the line is ignored.
int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count) {
  std::FILE* file = std::fopen(fname_rmap, "rb");
  if (file == nullptr) {
    std::printf("Can't open '%s' for reading!\n", fname_rmap);
    print_hint("Check if file name is correct, and you have rights to read it.");
    return -1;
  }
  LineReader lines(file);
  long line_number = 0;
  int32_t count = 0;
  int32_t result = 0;
  for (const char* line = lines.next(); result == 0 && line != nullptr; line = lines.next()) {
    ++line_number;
    const char* text = line;
    while (is_blank(*text)) ++text;
    if (*text == '\0' || *text == ';') continue;
    if (*text != '0') {
      std::printf("Relocation entry %ld (line %ld) does not start with 4-digit segment number!\n",
                  static_cast<long>(count), line_number);
      print_hint("Fix the .RMAP file with text editor and try again.");
      result = -2;
      break;
    }
    result = scan_rmap_entry(text, relocations[static_cast<size_t>(count)], count, line_number,
                             sections_count);
    if (result != 0) break;
    ++count;
    if (count == MAX_RELOCATIONS) {
      std::printf("Too many (over %d) relocations in .RMAP file!\n", static_cast<int>(MAX_RELOCATIONS));
      print_hint("Strip the file or increase MAX_RELOCATIONS to fix this.");
      result = -6;
    }
  }
  // A file that cannot be read to its end (a folder given as .RMAP file)
  // is not taken for a short list.
  if (result == 0 && std::ferror(file)) {
    std::printf("Read error in '%s'.\n", fname_rmap);
    result = -4;
  }
  std::fclose(file);
  if (result != 0) return result;
  std::printf("Got %ld entries from .RMAP file.\n", static_cast<long>(count));
  return count;
}

// A least-significant-digit radix sort: stable by its nature, O(n) with
// one scratch list. The key takes only the bits that the list uses, so a
// list of a few sections of some MiB each is sorted in two passes; a list
// that is in order already (an extracted one) costs one read.
void relocation_sort(RelocationRecords& relocations, int32_t count) {
  if (count < 2) return;
  const size_t n = static_cast<size_t>(count);
  RelocationEntry* records = relocations.data();
  bool in_order = true;
  uint16_t lowest = records[0].segment;
  uint16_t highest = records[0].segment;
  uint32_t offsets = 0;
  for (size_t i = 0; i < n; ++i) {
    const RelocationEntry& entry = records[i];
    if (i > 0) {
      const RelocationEntry& before = records[i - 1];
      if (entry.segment < before.segment || (entry.segment == before.segment && entry.offset < before.offset)) {
        in_order = false;
      }
    }
    lowest = std::min(lowest, entry.segment);
    highest = std::max(highest, entry.segment);
    offsets |= entry.offset;
  }
  if (in_order) return;
  SortKey key;
  key.lowest_segment = lowest;
  key.offset_bits = std::bit_width(offsets);
  const int key_bits = key.offset_bits + std::bit_width(static_cast<unsigned>(highest - lowest));
  const int passes = (key_bits + kMaxDigitBits - 1) / kMaxDigitBits;
  const int digit_bits = (key_bits + passes - 1) / passes;
  const uint32_t digit_mask = (uint32_t{1} << digit_bits) - 1;

  const std::unique_ptr<RelocationEntry[], LargeBlockDeleter> scratch(
      static_cast<RelocationEntry*>(allocate_large_block(n * sizeof(RelocationEntry))));
  if (scratch == nullptr) abort_on_memory_error();
  std::vector<uint32_t> next(size_t{1} << digit_bits);
  RelocationEntry* from = records;
  RelocationEntry* to = scratch.get();
  for (int pass = 0; pass < passes; ++pass) {
    scatter_by_digit(from, to, n, key, pass * digit_bits, digit_mask, next);
    std::swap(from, to);
  }
  if (from != records) std::copy(from, from + n, records);
}

SegmentRvas::SegmentRvas(const PeFileInfo& peinfo) {
  for (uint32_t slot = 0; slot < MAX_SECTIONS_NUM; ++slot) {
    const PeSectionInfo* section = section_for_segment(peinfo, slot);
    present_[slot] = section != nullptr;
    base_[slot] = section != nullptr ? section->rva : 0;
  }
}

bool every_relocation_has_section(const PeFileInfo& peinfo) {
  const SegmentRvas segments(peinfo);
  const int32_t count = relocations_in_use(peinfo);
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    if (segments.has_section(entry.segment)) continue;
    print_no_section(static_cast<long>(i), nullptr, entry.segment, peinfo.sections_count);
    return false;
  }
  return true;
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
  if (!every_relocation_has_section(peinfo)) return -1;
  OutputFile out;
  if (!open_list_file(out, fname_rmap)) return -1;
  const OwnedText module_file = file_name_strip_path(fname_out);
  if (module_file == nullptr) abort_on_memory_error();
  std::fprintf(out.stream, "; Relocations list file for %s\n", module_file.get());
  std::fprintf(out.stream, "; This file can be loaded by Dirsmith in order to\n");
  std::fprintf(out.stream, "; rebuild relocation table inside target PE file.\n\n");
  const int32_t count = relocations_in_use(peinfo);
  const SegmentRvas segments(peinfo);
  char line[64];
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    const size_t length = format_rmap_line(line, entry.segment, entry.offset, relocation_methods[entry.type & 15],
                                           segments.rva(entry));
    std::fwrite(line, 1, length, out.stream);
  }
  if (close_list_file(out, fname_rmap) != 0) return -1;
  std::printf("Written %ld entries into .RMAP file.\n", static_cast<long>(count));
  return 0;
}

}  // namespace dirsmith
