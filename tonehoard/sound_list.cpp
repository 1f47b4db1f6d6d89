#include "sound_list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <new>
#include <string_view>

#include "common/file_length.h"
#include "common/large_pages.h"
#include "common/system_error.h"
#include "file_names.h"

namespace tonehoard {

namespace {

// Looked up rather than compared: every character of a list passes here.
constexpr auto BLANKS = [] {
  std::array<bool, 256> blanks{};
  for (unsigned char c : {' ', '\t', '\r', '\v', '\f'}) blanks[c] = true;
  return blanks;
}();

bool is_blank(char c) { return BLANKS[static_cast<unsigned char>(c)]; }

// The first place from `pos` on where `line` may hold a blank: every blank
// is a byte below 0x21, and eight bytes without one are passed over at once.
size_t skip_to_possible_blank(std::string_view line, size_t pos) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  for (; pos + 8 <= line.size(); pos += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, line.data() + pos, 8);
    if (((bytes - 0x21 * ONES) & ~bytes & 0x80 * ONES) != 0) break;
  }
  return pos;
}

// The next field of `line` from `pos` on, moving `pos` past it; "" when the
// line holds no further field.
std::string_view next_field(std::string_view line, size_t& pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  const auto start = pos;
  while (pos < line.size()) {
    pos = skip_to_possible_blank(line, pos);
    const size_t block_end = std::min(pos + 8, line.size());
    while (pos < block_end && !is_blank(line[pos])) ++pos;
    if (pos < block_end) break;  // at a blank
  }
  return line.substr(start, pos - start);
}

int32_t parse_sfxid_field(std::string_view field);

// The name and sfxid of an entry line, as a view into it; false when the
// line holds no field.
bool split_soundlist_line(std::string_view line, std::string_view& name, int32_t& sfxid) {
  size_t pos = 0;
  name = next_field(line, pos);
  if (name.empty()) return false;
  sfxid = parse_sfxid_field(next_field(line, pos));
  return true;
}

int32_t parse_sfxid_field(std::string_view field) {
  size_t pos = 0;
  bool negative = false;
  if (pos < field.size() && (field[pos] == '+' || field[pos] == '-')) {
    negative = field[pos] == '-';
    ++pos;
  }
  // Accumulate the magnitude, saturating one past the largest negative value
  // so that a run of digits of any length cannot overflow.
  const int64_t limit = -static_cast<int64_t>(std::numeric_limits<int32_t>::min());
  int64_t magnitude = 0;
  for (; pos < field.size() && field[pos] >= '0' && field[pos] <= '9'; ++pos) {
    magnitude = magnitude * 10 + (field[pos] - '0');
    if (magnitude > limit) magnitude = limit;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// One reading of a list: its entries go to `opts` as its lines arrive.
struct ListReading {
  ProgramOptions& opts;
  std::string folder_prefix;  // what each entry's name is joined to: the list's folder and '/', or nothing
  size_t entries_before;      // the entries that were there before the list
  bool header_seen = false;   // the first line is a header and never an entry
  std::string partial_line;   // a line begun in an earlier piece of the text
};

ListReading start_reading(ProgramOptions& opts, const std::string& fname) {
  // A list named with a folder has its entries joined to that folder with '/',
  // whatever separator the list's own name used.
  const bool has_folder = fname.find_first_of("/\\") != std::string::npos;
  return ListReading{opts, has_folder ? file_name_get_path(fname) + "/" : std::string(), opts.inp_files.size(), false, {}};
}

void take_line(ListReading& reading, std::string_view line) {
  if (!reading.header_seen) {
    reading.header_seen = true;
    return;
  }
  std::string_view name;
  int32_t sfxid = 0;
  if (!split_soundlist_line(line, name, sfxid)) return;
  if (verbose) std::printf("%.*s sfxid=%d\n\n", static_cast<int>(name.size()), name.data(), static_cast<int>(sfxid));
  // Of its exact length: a list may hold 100,000.
  std::string fname;
  fname.reserve(reading.folder_prefix.size() + name.size());
  fname.append(reading.folder_prefix).append(name);
  reading.opts.inp_files.push_back(SoundFile{std::move(fname), sfxid});
}

// Hands the complete lines of `text` to take_line and keeps the rest for
// the next piece.
void take_text(ListReading& reading, std::string_view text) {
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    if (reading.partial_line.empty()) {
      take_line(reading, text.substr(0, end));
    } else {
      reading.partial_line.append(text.substr(0, end));
      take_line(reading, reading.partial_line);
      reading.partial_line.clear();
    }
  }
  reading.partial_line.append(text);
}

// The last line needs no line feed.
void finish_text(ListReading& reading) {
  if (!reading.partial_line.empty()) take_line(reading, reading.partial_line);
}

// A list too long for memory, or one whose reading failed, keeps none of
// its entries: a bank built from part of a list would look like a success.
int fail_reading(ListReading& reading, const std::string& fname, int error) {
  errno = error;
  tabulon::print_system_error(fname);
  reading.opts.inp_files.resize(reading.entries_before);
  return 0;
}

// The list's text comes in pieces of this size, each line split off in place.
constexpr size_t LIST_PIECE = 64 * 1024;
char list_piece[LIST_PIECE];

// Makes room for the entries of a list file in one allocation, by its line
// count, when the file can be read twice: grown one entry at a time, the
// entries of a long list would be moved into fresh memory at every doubling,
// and fresh pages cost more than reading the list again. A list that is no
// regular file, or room that cannot be had, is only grown as it is read.
// False, with errno set, when the file cannot be read from its start again.
bool make_room_for_lines(std::FILE* file, std::vector<SoundFile>& entries) {
  const int64_t length = tabulon::regular_file_length_opened(file);
  if (length <= 0) return true;
  size_t lines = 1;
  for (int64_t left = length; left > 0;) {
    const size_t got = std::fread(list_piece, 1, static_cast<size_t>(std::min<int64_t>(left, LIST_PIECE)), file);
    if (got == 0) break;
    lines += static_cast<size_t>(std::count(list_piece, list_piece + got, '\n'));
    left -= static_cast<int64_t>(got);
  }
  // A read that failed here fails again in the reading proper, which says so.
  std::clearerr(file);
  errno = 0;
  if (!tabulon::seek_file_to(file, 0)) return false;
  try {
    entries.reserve(entries.size() + lines);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  }
  // A long list's entries are megabytes, written once from end to end.
  tabulon::advise_large_pages(entries.data() + entries.size(), (entries.capacity() - entries.size()) * sizeof(SoundFile));
  return true;
}

// Reads the list file to its end; 0, or the errno of the read that failed
// (ENOMEM for an entry that does not fit in memory).
int read_list_file(ListReading& reading, std::FILE* file) {
  if (!make_room_for_lines(file, reading.opts.inp_files)) return errno != 0 ? errno : EIO;
  try {
    for (;;) {
      errno = 0;
      const size_t got = std::fread(list_piece, 1, sizeof(list_piece), file);
      // What a failing read delivered still counts, as a stream's lines do.
      take_text(reading, std::string_view(list_piece, got));
      if (got == sizeof(list_piece)) continue;
      if (std::ferror(file)) return errno != 0 ? errno : EIO;
      break;
    }
    finish_text(reading);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

}  // namespace

int32_t parse_sfxid(const std::string& field) { return parse_sfxid_field(field); }

bool parse_soundlist_line(const std::string& line, SoundListLine& entry) {
  std::string_view name;
  if (!split_soundlist_line(line, name, entry.sfxid)) return false;
  entry.name = name;
  return true;
}

int read_soundlist(ProgramOptions& opts, std::istream& in, const std::string& fname) {
  ListReading reading = start_reading(opts, fname);
  try {
    std::string line;
    errno = 0;
    while (std::getline(in, line)) {
      take_line(reading, line);
      errno = 0;
    }
  } catch (const std::bad_alloc&) {
    return fail_reading(reading, fname, ENOMEM);
  }
  // The end of the file and a failed read both end the loop; only the first
  // is a complete list.
  if (in.bad()) return fail_reading(reading, fname, errno);
  return 1;
}

std::string encode_soundlist(const std::string& header, const std::vector<SoundListLine>& entries) {
  std::string text = header + "\n";
  for (const SoundListLine& entry : entries) {
    text += entry.name;
    text += ' ';
    text += std::to_string(entry.sfxid);
    text += '\n';
  }
  return text;
}

int load_soundlist(ProgramOptions& opts, const std::string& fname) {
  errno = 0;
  std::FILE* file = std::fopen(fname.c_str(), "r");
  if (file == nullptr) {
    tabulon::print_system_error(fname);
    return 0;
  }
  ListReading reading = start_reading(opts, fname);
  const int read_error = read_list_file(reading, file);
  std::fclose(file);
  if (read_error != 0) return fail_reading(reading, fname, read_error);
  return 1;
}

}  // namespace tonehoard
