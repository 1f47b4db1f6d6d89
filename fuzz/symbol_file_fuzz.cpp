// The readers of every form of symbol file: a linker map, nm output and the
// plain .MAP file, and auto, which picks between the first and the last.
// Every entry a reader takes must be one that the rebuild can place; auto
// must read a file exactly as the form it stands for reads it.
//
// Input: byte 0 chooses how the file is read: bits 0-1 the form (0 auto,
// 1 plain, 2 linker, 3 nm), bit 2 --map-statics, bit 3 --strip-underscore,
// bit 4 verbose mode; byte 1 the number of sections of the image (0 to 63,
// slot n at RVA n * 0x10000, 0x10000 bytes, ImageBase 0x400000); the rest
// is the symbol file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dirsmith_fuzz.h"
#include "fuzz_support.h"
#include "list_text.h"
#include "pe/pe_headers.h"
#include "run_flags.h"
#include "segment_rvas.h"
#include "symbol_file.h"

namespace {

using dirsmith::MapForm;

struct Entry {
  uint16_t segment;
  uint32_t offset;
  std::string name;
  bool operator==(const Entry&) const = default;
};

struct Reading {
  int32_t result;
  std::vector<Entry> entries;  // the slots the readers filled, up to the first empty one
  bool operator==(const Reading&) const = default;
};

Reading read_file(const std::string& path, const dirsmith::MapReading& how, dirsmith::PeFileInfo& peinfo) {
  dirsmith::clear_export_slots(peinfo.exports);
  Reading reading{dirsmith::read_symbol_file(path.c_str(), how, peinfo), {}};
  for (const dirsmith::ExportEntry* entry : peinfo.exports) {
    if (entry == nullptr) break;
    reading.entries.push_back({entry->segment, entry->offset, entry->srcname});
  }
  return reading;
}

// What a rebuild expects of every entry taken: a name of 1 to 255
// characters and a segment whose section exists; the linker map and nm
// never give an absolute symbol; nm's offsets lie inside their section.
void check_entries(const Reading& reading, MapForm form, int32_t sections_count) {
  if (reading.result >= dirsmith::MAX_EXPORTS) fuzz_support::fail("too many entries accepted");
  if (reading.result < 0) return;
  if (static_cast<int32_t>(reading.entries.size()) < reading.result) fuzz_support::fail("an entry slot left empty");
  for (int32_t i = 0; i < reading.result; ++i) {
    const Entry& entry = reading.entries[static_cast<size_t>(i)];
    if (entry.name.empty() || entry.name.size() > dirsmith::kMaxEntryName) fuzz_support::fail("a name of bad length");
    if (!dirsmith::segment_selects_section(entry.segment, sections_count)) fuzz_support::fail("a segment without section");
    if (form == MapForm::kLinker && entry.segment == 0) fuzz_support::fail("an absolute symbol taken");
    if (form == MapForm::kNm &&
        (entry.segment < 1 || entry.segment > sections_count || entry.offset >= 0x10000)) {
      fuzz_support::fail("an nm symbol outside its section");
    }
  }
}

// The form that auto stands for: a linker map when a line (its text up to
// a NUL, after its blanks) holds the column header and does not start with
// the digit 0 as an entry line does; unknown (false) when a line is longer
// than the line reader hands out whole.
bool form_auto_stands_for(const std::string& text, MapForm& form) {
  form = MapForm::kPlain;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - start > dirsmith::kLineBuffer - 1) return false;
    std::string_view line(text.data() + start, end - start);
    line = line.substr(0, line.find('\0'));
    size_t first = 0;
    while (first < line.size() && dirsmith::is_blank(line[first])) ++first;
    if (first < line.size() && line[first] != '0' && line.find("Publics by Value") != std::string_view::npos) {
      form = MapForm::kLinker;
    }
    start = end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ByteReader input(data, size);
  const uint8_t choice = input.take_u8();
  const int32_t sections_count = input.take_u8() % dirsmith::MAX_SECTIONS_NUM;
  dirsmith::MapReading how;
  how.form = static_cast<MapForm>(choice & 3);
  how.statics = (choice & 4) != 0;
  how.strip_underscore = (choice & 8) != 0;
  dirsmith::verbose = (choice & 16) != 0 ? 1 : 0;
  const std::string text = input.take_rest();
  const std::string path = fuzz_support::write_scratch_file("symbols.map", reinterpret_cast<const uint8_t*>(text.data()),
                                                            text.size());

  dirsmith::PeFileInfo& peinfo = fuzz_support::fresh_peinfo();
  fuzz_support::install_plain_sections(peinfo, sections_count);
  const Reading reading = read_file(path, how, peinfo);
  check_entries(reading, how.form, sections_count);

  MapForm stands_for = MapForm::kPlain;
  if (how.form == MapForm::kAuto && form_auto_stands_for(text, stands_for)) {
    dirsmith::MapReading explicit_form = how;
    explicit_form.form = stands_for;
    if (!(read_file(path, explicit_form, peinfo) == reading)) fuzz_support::fail("auto reads otherwise than its form");
  }
  dirsmith::verbose = 0;
  return 0;
}
