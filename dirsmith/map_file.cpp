#include "map_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "file_names.h"
#include "run_flags.h"
#include "whole_file.h"

namespace dirsmith {
namespace {

// One read of a line; a longer line is taken as several.
constexpr int kLineBuffer = 4096;
constexpr size_t kMaxSrcName = 255;
constexpr size_t kReadBuffer = 64 * 1024;

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Reads a run of 1 to 16 hex digits not opening with 0x, the shape that
// every entry line has, without the general scanner (which costs more than
// the rest of reading a line). False for anything else: leading blanks, a
// sign, 0x, or more digits than 64 bits hold.
bool scan_plain_hex(const char*& p, unsigned long long& value) {
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
  unsigned long long result = 0;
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

// The hex number at `p` as strtoull reads it (blanks, sign, 0x), or false
// when there are no digits. 64 bits on every platform, so that the callers'
// truncation gives the same value on Windows and Linux.
bool scan_hex(const char*& p, unsigned long long& value) {
  if (scan_plain_hex(p, value)) return true;
  char* end = nullptr;
  value = std::strtoull(p, &end, 16);
  if (end == p) return false;
  p = end;
  return true;
}

bool selects_section(uint32_t segment, int32_t sections_count) {
  return static_cast<int32_t>(segment & 63) <= sections_count;
}

// "Wed Jan  1 00:00:00 2020" for a time stamp, in local time: the form of
// ctime() without its line end. Built from the fields of the local time,
// since C libraries disagree on the day of the month ("Jan  1" or
// "Jan 01") and the .MAP file must come out the same everywhere.
void format_timestamp(uint32_t timestamp, char (&text)[32]) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t when = static_cast<std::time_t>(timestamp);
  const std::tm* local = std::localtime(&when);
  if (local == nullptr || local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mon < 0 || local->tm_mon > 11) {
    std::snprintf(text, sizeof text, "?");
    return;
  }
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[local->tm_wday], kMonths[local->tm_mon],
                local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec, local->tm_year + 1900);
}

}  // namespace

int scan_segment_offset_name(const char* line, uint16_t& segment, uint32_t& offset, char* name) {
  const char* p = line;
  unsigned long long value = 0;
  if (!scan_hex(p, value)) return 0;
  segment = static_cast<uint16_t>(value);
  if (*p != ':') return 1;
  ++p;
  if (!scan_hex(p, value)) return 1;
  offset = static_cast<uint32_t>(value);
  p = skip_blanks(p);
  size_t length = 0;
  while (length < kMaxSrcName && !ends_word(p[length])) ++length;
  if (length == 0) return 2;
  std::memcpy(name, p, length);
  name[length] = '\0';
  return 3;
}

// The .MAP file as read: any header, then entry lines; blank lines
// anywhere. Only the first non-blank character decides what a line is:
//   "  0001:00001234   _name   anything else"   an entry (starts with 0)
//   "  Address   Publics by Name"                 header while no entry was
//                                                 read, an error after one
int32_t read_map(const char* fname_map, ExportSlots& exports, int32_t sections_count) {
  std::FILE* file = std::fopen(fname_map, "rb");
  if (file == nullptr) {
    std::printf("Can't open '%s' for reading!\n", fname_map);
    print_verbose_hint("Check if file name is correct, and you have rights to read it.");
    return -1;
  }
  // Read in large pieces: with the default buffer a .MAP file of 2 MB
  // takes hundreds of reads. Set before the first read, freed after close.
  const std::unique_ptr<char[]> read_buffer(new (std::nothrow) char[kReadBuffer]);
  if (read_buffer == nullptr) {
    std::fclose(file);
    abort_on_memory_error();
  }
  std::setvbuf(file, read_buffer.get(), _IOFBF, kReadBuffer);
  char line[kLineBuffer];
  long line_number = 0;
  int32_t count = 0;
  int32_t result = 0;
  while (result == 0 && std::fgets(line, kLineBuffer, file) != nullptr) {
    ++line_number;
    const char* text = skip_blanks(line);
    if (*text == '\0') continue;
    if (*text != '0') {
      if (count == 0) continue;
      std::printf("Export entry %ld (line %ld) does not start with 4-digit segment number!\n",
                  static_cast<long>(count), line_number);
      print_verbose_hint("Fix the .MAP file with text editor and try again.");
      result = -2;
      break;
    }
    uint16_t segment = 0;
    uint32_t offset = 0;
    char name[kMaxSrcName + 1];
    if (scan_segment_offset_name(text, segment, offset, name) < 3) {
      std::printf("Error reading export entry %ld (line %ld)!\n", static_cast<long>(count), line_number);
      print_verbose_hint("Fix the .MAP file and then retry.");
      result = -2;
      break;
    }
    // Refused here, before any change to the image, so that no later step
    // has to take an address from a section slot that holds nothing.
    if (!selects_section(segment, sections_count)) {
      std::printf("Export entry %ld (line %ld) names segment %04X, but the file has only %ld sections!\n",
                  static_cast<long>(count), line_number, static_cast<unsigned>(segment),
                  static_cast<long>(sections_count));
      print_verbose_hint("Fix the .MAP file so that every segment names a section of the PE file.");
      result = -2;
      break;
    }
    ExportEntry* entry = new_export_entry(exports, count);
    entry->segment = segment;
    entry->offset = offset;
    std::memcpy(entry->srcname, name, std::strlen(name) + 1);
    ++count;
    if (count == MAX_EXPORTS) {
      std::printf("Too many (over %d) exports in .MAP file!\n", static_cast<int>(MAX_EXPORTS));
      print_verbose_hint("Strip the file or increase MAX_EXPORTS to fix this.");
      result = -6;
    }
  }
  // A file that cannot be read to its end (a folder given as .MAP file) is
  // not taken for a short list.
  if (result == 0 && std::ferror(file)) {
    std::printf("Read error in '%s'.\n", fname_map);
    result = -4;
  }
  std::fclose(file);
  if (result != 0) return result;
  std::printf("Got %ld entries from .MAP file.\n", static_cast<long>(count));
  return count;
}

bool every_export_has_section(const PeFileInfo& peinfo) {
  for (int32_t i = 0; i < peinfo.exports_count; ++i) {
    const ExportEntry* entry = peinfo.exports[static_cast<size_t>(i)];
    if (entry == nullptr || section_for_segment(peinfo, entry->segment) != nullptr) continue;
    std::printf("Export entry %ld names segment %04X, but the file has only %ld sections!\n",
                static_cast<long>(i), static_cast<unsigned>(entry->segment),
                static_cast<long>(peinfo.sections_count));
    print_verbose_hint("Fix the .MAP file so that every segment names a section of the PE file.");
    return false;
  }
  return true;
}

uint32_t export_entry_rva(const PeFileInfo& peinfo, const ExportEntry& entry) {
  return section_for_segment(peinfo, entry.segment)->rva + entry.offset;
}

bool open_list_file(OutputFile& out, const char* fname) {
  if (open_output_file(out, fname)) return true;
  std::printf("Can't create file '%s'!\n", fname);
  print_verbose_hint("Check if you have rights to write to it.");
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
  if (commit_output_file(out)) return 0;
  std::printf("Write error in '%s'.\n", fname);
  return -5;
}

namespace {

// "  %04lX:%08lX   %-29s %08lx\n": segment, offset, name, address.
void put_map_entry_line(ListText& out, const ExportEntry& entry, uint32_t address) {
  put_text(out, "  ", 2);
  put_hex(out, entry.segment, 4);
  put_text(out, ":", 1);
  put_hex(out, entry.offset, 8);
  put_text(out, "   ", 3);
  put_padded(out, entry.srcname, 29);
  put_text(out, " ", 1);
  put_lower_hex(out, address, 8);
  put_text(out, "\n", 1);
  end_list_line(out);
}

// An unlisted name or forwarder as header text: blanks, control bytes and
// the backslash as \xNN, so that the line stays one comment line whatever
// the file holds.
std::string escaped_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '\\') {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(byte));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// ";   ordinal 5: Sleep, forwarded to KERNEL32.Sleep"
std::string unlisted_line(const UnlistedExport& unlisted) {
  // Base + slot may pass 32 bits; to_string needs no printf conversion
  // that C libraries disagree on.
  std::string line = ";   ordinal " + std::to_string(unlisted.ordinal) + ": ";
  line += unlisted.name.empty() ? std::string("by ordinal only") : escaped_text(unlisted.name);
  char rva[32];
  std::snprintf(rva, sizeof rva, ", at RVA %08lX", static_cast<unsigned long>(unlisted.rva));
  switch (unlisted.reason) {
    case UnlistedReason::forwarder: line += ", forwarded to " + escaped_text(unlisted.target); break;
    case UnlistedReason::no_section: line += std::string(rva) + " in no section"; break;
    case UnlistedReason::unusable_name: line += std::string(rva) + ", a name that a .MAP line cannot hold"; break;
    case UnlistedReason::ordinal_only: line += rva; break;
  }
  return line + "\n";
}

// Comment lines before the column header, where the .MAP reader skips
// them: the exports that have no entry line, and whether a rebuild gives
// the listed names other ordinals. None of these lines starts with the
// digit 0, and none holds a blank inside a name.
void put_unlisted_header(std::FILE* stream, const UnlistedExports& unlisted) {
  if (unlisted.exports.empty() && !unlisted.ordinals_renumbered) return;
  std::fputs("\n", stream);
  if (!unlisted.exports.empty()) {
    std::fprintf(stream, "; Exports not listed below, as a .MAP file cannot carry them: %ld\n",
                 static_cast<long>(unlisted.exports.size()));
    for (const UnlistedExport& entry : unlisted.exports) std::fputs(unlisted_line(entry).c_str(), stream);
  }
  if (unlisted.ordinals_renumbered) {
    std::fputs("; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n",
               stream);
  }
}

}  // namespace

// The .MAP file as written: the header of a linker map, then one line per
// entry whose name column reads back as the symbol name:
//   game.dll
//
//   Timestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)
//   Preferred load address is 00400000
//
//     Address         Publics by Name               Rva+Base
//
//     0001:00000010   _Run                          00401010
//
// In extract mode the exports that have no entry line are listed as comment
// lines between the load address and the column header:
//   ; Exports not listed below, as a .MAP file cannot carry them: 1
//   ;   ordinal 2: by ordinal only, at RVA 00001050
Status create_map(const char* fname_map, const char* fname_out, const PeFileInfo& peinfo) {
  if (!every_export_has_section(peinfo)) return -1;
  OutputFile out;
  if (!open_list_file(out, fname_map)) return -1;
  const OwnedText module_file = file_name_strip_path(fname_out);
  if (module_file == nullptr) abort_on_memory_error();
  char when[32];
  format_timestamp(peinfo.timestamp, when);
  std::fprintf(out.stream, "%s\n", module_file.get());
  std::fprintf(out.stream, "\nTimestamp is %lx (%s)\n", static_cast<unsigned long>(peinfo.timestamp), when);
  std::fprintf(out.stream, "Preferred load address is %08lx\n", static_cast<unsigned long>(peinfo.image_base));
  put_unlisted_header(out.stream, peinfo.unlisted_exports);
  std::fprintf(out.stream, "\n  %-15s %-29s %s\n\n", "Address", "Publics by Name", "Rva+Base");
  ListText lines = start_list_text(out.stream);
  for (int32_t i = 0; i < peinfo.exports_count; ++i) {
    const ExportEntry* entry = peinfo.exports[static_cast<size_t>(i)];
    if (entry != nullptr) put_map_entry_line(lines, *entry, export_entry_rva(peinfo, *entry) + peinfo.image_base);
  }
  flush_list_text(lines);
  const Status status = close_list_file(out, fname_map);
  if (status != 0) return status;
  std::printf("Written %ld names into .MAP file.\n", static_cast<long>(peinfo.exports_count));
  return 0;
}

}  // namespace dirsmith
