#include "list_text.h"

#include <cstdlib>
#include <new>

#include "console.h"
#include "segment_rvas.h"

namespace dirsmith {

bool scan_general_hex(const char*& p, uint64_t& value) {
  char* end = nullptr;
  const unsigned long long result = std::strtoull(p, &end, 16);
  if (end == p) return false;
  value = result;
  p = end;
  return true;
}

namespace {

// "SSSS:OOOOOOOO" read in one go; `p` moves behind it. False for any other
// width, read number by number then. Looks at 14 bytes whatever the line
// holds: a NUL among them fails a digit test, and nothing behind it counts.
bool scan_written_numbers(const char*& p, EntryFields& fields) {
  if (p[4] != ':') return false;
  const int64_t segment = scan_fixed_hex(p, 4);
  const int64_t offset = scan_fixed_hex(p + 5, 8);
  if (segment < 0 || offset < 0 || hex_digit_value(p[13]) >= 0) return false;
  fields.segment = static_cast<uint16_t>(segment);
  fields.offset = static_cast<uint32_t>(offset);
  p += 13;
  return true;
}

}  // namespace

int scan_entry_fields(const char* text, EntryFields& fields) {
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

namespace {

// The reader takes the file in blocks of this size, with kLinePadding bytes
// behind them: room for the NUL of the last line, and bytes that a scan of
// a fixed width may look at behind a short line.
constexpr size_t kReadBlock = size_t{1} << 20;

}  // namespace

LineReader::LineReader(std::FILE* file)
    : file_(file), buffer_(new (std::nothrow) char[kReadBlock + kLinePadding]()) {
  if (buffer_ == nullptr) abort_on_memory_error();
}

void LineReader::refill() {
  const size_t rest = end_ - begin_;
  std::memmove(buffer_.get(), buffer_.get() + begin_, rest);
  begin_ = 0;
  const size_t got = std::fread(buffer_.get() + rest, 1, kReadBlock - rest, file_);
  end_ = rest + got;
  if (got == 0) at_end_ = true;
}

std::FILE* open_list_for_reading(const char* fname) {
  std::FILE* file = std::fopen(fname, "rb");
  if (file != nullptr) return file;
  std::printf("Can't open '%s' for reading!\n", fname);
  print_hint("Check if file name is correct, and you have rights to read it.");
  return nullptr;
}

void print_not_an_entry(const ListFileKind& kind, const ListLine& line) {
  std::printf("%s entry %ld (line %ld) does not start with 4-digit segment number!\n", kind.entry_title,
              static_cast<long>(line.entries), line.number);
  print_verbose_line("Fix the %s file with text editor and try again.", kind.file);
}

void print_unreadable_entry(const ListFileKind& kind, const ListLine& line) {
  std::printf("Error reading %s entry %ld (line %ld)!\n", kind.entry_lower, static_cast<long>(line.entries),
              line.number);
  print_verbose_line("Fix the %s file and then retry.", kind.file);
}

bool entry_has_section(const ListFileKind& kind, const ListLine& line, const EntryFields& fields,
                       int32_t sections_count) {
  if (segment_selects_section(fields.segment, sections_count)) return true;
  print_segment_without_section(kind.entry_title, kind.file, static_cast<long>(line.entries), &line.number,
                                fields.segment, sections_count);
  return false;
}

void print_too_many_entries(const ListFileKind& kind) {
  std::printf("Too many (over %d) %s in %s file!\n", static_cast<int>(kind.max_entries), kind.entries, kind.file);
  print_verbose_line("Strip the file or increase %s to fix this.", kind.limit_name);
}

int32_t finish_list_reading(std::FILE* file, const char* fname, const ListFileKind& kind, int32_t result,
                            int32_t count) {
  // A file that cannot be read to its end (a folder given as list file) is
  // not taken for a short list.
  if (result == kStatusOk && std::ferror(file)) {
    std::printf("Read error in '%s'.\n", fname);
    result = kStatusReadError;
  }
  std::fclose(file);
  if (result != kStatusOk) return result;
  std::printf("Got %ld entries from %s file.\n", static_cast<long>(count), kind.file);
  return count;
}

bool open_list_file(OutputFile& out, const char* fname) {
  if (open_output_file(out, fname)) return true;
  std::printf("Can't create file '%s'!\n", fname);
  print_hint("Check if you have rights to write to it.");
  return false;
}

ListText start_list_text(std::FILE* stream) {
  ListText out;
  out.stream = stream;
  out.text.reserve(kListPiece + 1024);
  return out;
}

void put_text(ListText& out, const char* text, size_t length) { out.text.append(text, length); }

void put_text(ListText& out, const char* text) { put_text(out, text, std::strlen(text)); }

void put_padded(ListText& out, const char* text, size_t width) {
  const size_t length = std::strlen(text);
  put_text(out, text, length);
  if (length < width) out.text.append(width - length, ' ');
}

namespace {

// At least `digits` digits, more when the value needs them, as printf pads.
void put_hex_digits(ListText& out, uint32_t value, int digits, const char* alphabet) {
  char text[8];
  int used = 0;
  do {
    text[7 - used++] = alphabet[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int pad = used; pad < digits; ++pad) out.text.push_back('0');
  put_text(out, text + 8 - used, static_cast<size_t>(used));
}

}  // namespace

void put_hex(ListText& out, uint32_t value, int digits) { put_hex_digits(out, value, digits, "0123456789ABCDEF"); }

void put_segment_offset(ListText& out, uint16_t segment, uint32_t offset) {
  put_hex(out, segment, 4);
  put_text(out, ":", 1);
  put_hex(out, offset, 8);
}

void put_lower_hex(ListText& out, uint32_t value, int digits) {
  put_hex_digits(out, value, digits, "0123456789abcdef");
}

void end_list_line(ListText& out) {
  if (out.text.size() >= kListPiece) flush_list_text(out);
}

// A failed write is not checked here: it leaves the stream's error flag
// set, which close_list_file reports.
void flush_list_text(ListText& out) {
  if (!out.text.empty()) (void)std::fwrite(out.text.data(), 1, out.text.size(), out.stream);
  out.text.clear();
}

Status close_list_file(OutputFile& out, const char* fname) {
  if (commit_output_file(out)) return kStatusOk;
  std::printf("Write error in '%s'.\n", fname);
  return kStatusWriteError;
}

}  // namespace dirsmith
