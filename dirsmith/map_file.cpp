#include "map_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "file_names.h"
#include "run_flags.h"
#include "whole_file.h"

namespace dirsmith {
namespace {

// One read of a line; a longer line is taken as several.
constexpr int kLineBuffer = 4096;
constexpr size_t kMaxSrcName = 255;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// The hex number at `p` as strtoull reads it (blanks, sign, 0x), or false
// when there are no digits. 64 bits on every platform, so that the callers'
// truncation gives the same value on Windows and Linux.
bool scan_hex(const char*& p, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(p, &end, 16);
  if (end == p) return false;
  p = end;
  return true;
}

bool selects_section(uint32_t segment, int32_t sections_count) {
  return static_cast<int32_t>(segment & 63) <= sections_count;
}

// "Wed Jan  1 00:00:00 2020" for a time stamp, in local time.
void format_timestamp(uint32_t timestamp, char (&text)[32]) {
  const std::time_t when = static_cast<std::time_t>(timestamp);
  const char* formatted = std::ctime(&when);
  if (formatted == nullptr) formatted = "?";
  std::snprintf(text, sizeof text, "%.24s", formatted);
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
  while (p[length] != '\0' && !is_blank(p[length]) && length < kMaxSrcName) ++length;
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
    ExportEntry parsed;
    if (scan_segment_offset_name(text, parsed.segment, parsed.offset, parsed.srcname) < 3) {
      std::printf("Error reading export entry %ld (line %ld)!\n", static_cast<long>(count), line_number);
      print_verbose_hint("Fix the .MAP file and then retry.");
      result = -2;
      break;
    }
    // Refused here, before any change to the image, so that no later step
    // has to take an address from a section slot that holds nothing.
    if (!selects_section(parsed.segment, sections_count)) {
      std::printf("Export entry %ld (line %ld) names segment %04X, but the file has only %ld sections!\n",
                  static_cast<long>(count), line_number, static_cast<unsigned>(parsed.segment),
                  static_cast<long>(sections_count));
      print_verbose_hint("Fix the .MAP file so that every segment names a section of the PE file.");
      result = -2;
      break;
    }
    ExportEntry* entry = new (std::nothrow) ExportEntry(parsed);
    if (entry == nullptr) abort_on_memory_error();
    exports[static_cast<size_t>(count)].reset(entry);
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
    const ExportEntry* entry = peinfo.exports[static_cast<size_t>(i)].get();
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

Status close_list_file(OutputFile& out, const char* fname) {
  if (commit_output_file(out)) return 0;
  std::printf("Write error in '%s'.\n", fname);
  return -5;
}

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
  std::fprintf(out.stream, "\n  %-15s %-29s %s\n\n", "Address", "Publics by Name", "Rva+Base");
  for (int32_t i = 0; i < peinfo.exports_count; ++i) {
    const ExportEntry* entry = peinfo.exports[static_cast<size_t>(i)].get();
    if (entry == nullptr) continue;
    const uint32_t address = export_entry_rva(peinfo, *entry) + peinfo.image_base;
    std::fprintf(out.stream, "  %04lX:%08lX   %-29s %08lx\n", static_cast<unsigned long>(entry->segment),
                 static_cast<unsigned long>(entry->offset), entry->srcname, static_cast<unsigned long>(address));
  }
  const Status status = close_list_file(out, fname_map);
  if (status != 0) return status;
  std::printf("Written %ld names into .MAP file.\n", static_cast<long>(peinfo.exports_count));
  return 0;
}

}  // namespace dirsmith
