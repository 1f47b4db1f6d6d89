#include "sound_list.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <string_view>

#include "file_names.h"
#include "common/system_error.h"

namespace tonehoard {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next field of `line` from `pos` on, moving `pos` past it; "" when the
// line holds no further field.
std::string_view next_field(std::string_view line, size_t& pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  const auto start = pos;
  while (pos < line.size() && !is_blank(line[pos])) ++pos;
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

}  // namespace

int32_t parse_sfxid(const std::string& field) { return parse_sfxid_field(field); }

bool parse_soundlist_line(const std::string& line, SoundListLine& entry) {
  std::string_view name;
  if (!split_soundlist_line(line, name, entry.sfxid)) return false;
  entry.name = name;
  return true;
}

int read_soundlist(ProgramOptions& opts, std::istream& in, const std::string& fname) {
  // A list named with a folder has its entries joined to that folder with '/',
  // whatever separator the list's own name used.
  const bool has_folder = fname.find_first_of("/\\") != std::string::npos;
  const std::string folder = file_name_get_path(fname);
  const auto entries_before = opts.inp_files.size();

  // A list too long for memory fails like one that cannot be read.
  try {
    std::string line;
    errno = 0;
    std::getline(in, line);  // the first line is a header and never an entry
    while (in) {
      errno = 0;
      if (!std::getline(in, line)) break;
      std::string_view name;
      int32_t sfxid = 0;
      if (!split_soundlist_line(line, name, sfxid)) continue;
      if (verbose) std::printf("%s sfxid=%d\n\n", std::string(name).c_str(), static_cast<int>(sfxid));
      SoundFile sound{std::string(name), sfxid};  // of its exact length: a list may hold 100,000
      if (has_folder) sound.fname.insert(0, folder + "/");
      opts.inp_files.push_back(std::move(sound));
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    tabulon::print_system_error(fname);
    opts.inp_files.resize(entries_before);
    return 0;
  }
  // The end of the file and a failed read both end the loop; only the first
  // is a complete list. A bank built from part of a list would look like a
  // success, so a read error fails the whole list.
  if (in.bad()) {
    tabulon::print_system_error(fname);
    opts.inp_files.resize(entries_before);
    return 0;
  }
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
  std::ifstream in(fname);
  if (!in.is_open()) {
    tabulon::print_system_error(fname);
    return 0;
  }
  return read_soundlist(opts, in, fname);
}

}  // namespace tonehoard
