#include "list_text.h"

#include <cstdarg>
#include <cstdlib>
#include <new>

#include "common/file_length.h"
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

// The reader takes the file in blocks of at most this size, with
// kLinePadding bytes behind them: room for the NUL of the last line, and
// bytes that a scan of a fixed width may look at behind a short line.
constexpr size_t kReadBlock = size_t{256} << 10;

// A short file gets a block of its own length: fresh memory costs a page
// fault per 4 KiB, more than reading the bytes. A block holds a whole line
// at least, which the search for the line's end needs.
size_t read_block_for(std::FILE* file) {
  const int64_t length = tabulon::file_length_opened(file);
  if (length < 0 || static_cast<uint64_t>(length) >= kReadBlock) return kReadBlock;
  return std::max(static_cast<size_t>(length) + 1, kLineBuffer);
}

}  // namespace

LineReader::LineReader(std::FILE* file)
    : file_(file), block_(read_block_for(file)), buffer_(new (std::nothrow) char[block_ + kLinePadding]) {
  if (buffer_ == nullptr) abort_on_memory_error();
  clear_padding();
}

// Only the bytes behind what was read need a value: the block itself is
// written by every read before a line is taken from it, and clearing all of
// it would cost a short list file more than reading it.
void LineReader::clear_padding() { std::memset(buffer_.get() + end_, 0, kLinePadding); }

void LineReader::refill() {
  const size_t rest = end_ - begin_;
  std::memmove(buffer_.get(), buffer_.get() + begin_, rest);
  begin_ = 0;
  const size_t got = std::fread(buffer_.get() + rest, 1, block_ - rest, file_);
  end_ = rest + got;
  if (got == 0) at_end_ = true;
  clear_padding();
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

void print_line_too_long(const ListFileKind& kind, const ListLine& line) {
  std::printf("Line %ld of %s file is longer than %d characters!\n", line.number, kind.file,
              static_cast<int>(kLineBuffer - 1));
  print_verbose_line("Shorten the line in the %s file and try again.", kind.file);
}

void print_name_too_long(const ListFileKind& kind, const ListLine& line) {
  std::printf("%s entry %ld (line %ld) has a name longer than %d characters!\n", kind.entry_title,
              static_cast<long>(line.entries), line.number, static_cast<int>(kMaxEntryName));
  print_verbose_line("Shorten the name in the %s file and try again.", kind.file);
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

OwnedText open_list_file(OutputFile& out, const char* fname, const char* fname_out) {
  if (!open_output_file(out, fname)) {
    std::printf("Can't create file '%s'!\n", fname);
    print_hint("Check if you have rights to write to it.");
    return nullptr;
  }
  OwnedText module_file = file_name_strip_path(fname_out);
  if (module_file == nullptr) abort_on_memory_error();
  return module_file;
}

namespace {

// The room of a text beyond its piece: more than any line of the list
// files takes, so that the line that fills a piece finds its room without
// a copy of the piece.
constexpr size_t kRoomBeyondPiece = 4096;

}  // namespace

ListText start_list_text(OutputFile& file, size_t piece, size_t expected) {
  ListText out;
  out.file = &file;
  out.piece = piece;
  // Without the buffer the stream hands each piece to the system at once;
  // should the system refuse, the stream buffers as before.
  (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
  out.buffer.resize(std::clamp(expected, size_t{4096}, piece + kRoomBeyondPiece));
  return out;
}

void grow_list_text(ListText& out, size_t length) {
  const size_t doubled = std::min(2 * out.buffer.size(), out.piece + kRoomBeyondPiece);
  out.buffer.resize(std::max(out.used + length, doubled));
}

void put_formatted(ListText& out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    char* at = list_text_room(out, static_cast<size_t>(length) + 1);
    std::vsnprintf(at, static_cast<size_t>(length) + 1, format, again);
    out.used += static_cast<size_t>(length);
  }
  va_end(again);
}

// A failed write is not checked here: it leaves the stream's error flag
// set, which close_list_file reports.
void flush_list_text(ListText& out) {
  if (out.used == 0) return;
  (void)std::fwrite(out.buffer.data(), 1, out.used, out.file->stream);
  out.handed_on += out.used;
  out.used = 0;
  write_back_early(*out.file, out.handed_on, kOutputWriteBackStep);
}

Status close_list_file(OutputFile& out, const char* fname) {
  if (commit_output_file(out)) return kStatusOk;
  std::printf("Write error in '%s'.\n", fname);
  return kStatusWriteError;
}

}  // namespace dirsmith
