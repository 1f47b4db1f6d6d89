// The .MAP reader and the list operations that follow it in a rebuild,
// then the extract-mode .MAP writer: what it writes must read back.
//
// Input: byte 0 picks the number of sections of the image (0 to 63), byte 1
// the function names prefix; the rest is the .MAP file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dirsmith_fuzz.h"
#include "export_list.h"
#include "fuzz_support.h"
#include "map_file.h"

namespace {

const char* pick_prefix(uint8_t choice) {
  // A prefix comes from the command line and has no length limit.
  static const std::string long_prefix(300, 'p');
  switch (choice % 4) {
    case 1: return "my_";
    case 2: return "?@";
    case 3: return long_prefix.c_str();
    default: return "";
  }
}

void check_sorted_names(const dirsmith::ExportSlots& exports, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const dirsmith::ExportEntry& entry = *exports[static_cast<size_t>(i)];
    if (std::strlen(entry.srcname) > 255) fuzz_support::fail("srcname longer than 255");
    if (std::strlen(entry.dstname) > 254) fuzz_support::fail("dstname longer than 254");
    if (i > 0 && std::strcmp(exports[static_cast<size_t>(i) - 1]->dstname, entry.dstname) > 0) {
      fuzz_support::fail("export list out of name order after the sort");
    }
  }
}

// Four hexadecimal digits are written per segment; a segment of 0x1000 or
// more (read from a line with a fifth digit) cannot start with 0 when
// written, so only lists without one are expected to read back.
bool segments_write_back(const dirsmith::ExportSlots& exports, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (exports[static_cast<size_t>(i)]->segment >= 0x1000) return false;
  }
  return true;
}

void check_written_map_reads_back(dirsmith::PeFileInfo& peinfo) {
  const std::string path = fuzz_support::scratch_path("written.map");
  if (dirsmith::create_map(path.c_str(), "out.dll", peinfo) != 0) {
    fuzz_support::fail("the .MAP writer refused a list that the reader accepted");
  }
  static const auto reread = std::make_unique<dirsmith::ExportSlots>();
  dirsmith::clear_export_slots(*reread);
  const int32_t count = dirsmith::read_map(path.c_str(), *reread, peinfo.sections_count);
  if (count != peinfo.exports_count) fuzz_support::fail("a written .MAP file reads back with another count");
  for (int32_t i = 0; i < count; ++i) {
    const dirsmith::ExportEntry& written = *peinfo.exports[static_cast<size_t>(i)];
    const dirsmith::ExportEntry& read = *(*reread)[static_cast<size_t>(i)];
    if (written.segment != read.segment || written.offset != read.offset ||
        std::strcmp(written.srcname, read.srcname) != 0) {
      fuzz_support::fail("a written .MAP entry reads back changed");
    }
  }
}

// The general line reader alone must read what the reader with its fast
// path for written lines read: the same count or failure, the same entries.
void check_general_reader_agrees(const std::string& path, const dirsmith::PeFileInfo& peinfo, int32_t sections_count) {
  static const auto general = std::make_unique<dirsmith::ExportSlots>();
  dirsmith::clear_export_slots(*general);
  const int32_t count = dirsmith::read_map_general(path.c_str(), *general, sections_count);
  if (count != peinfo.exports_count) fuzz_support::fail("the general .MAP reader gives another count");
  for (int32_t i = 0; i < std::max(count, 0); ++i) {
    const dirsmith::ExportEntry& fast = *peinfo.exports[static_cast<size_t>(i)];
    const dirsmith::ExportEntry& slow = *(*general)[static_cast<size_t>(i)];
    if (fast.segment != slow.segment || fast.offset != slow.offset || std::strcmp(fast.srcname, slow.srcname) != 0) {
      fuzz_support::fail("the general .MAP reader reads another entry");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ByteReader input(data, size);
  const int32_t sections_count = input.take_u8() % dirsmith::MAX_SECTIONS_NUM;
  const char* prefix = pick_prefix(input.take_u8());
  const std::string path = fuzz_support::write_rest_to_scratch_file(input, "input.map");

  dirsmith::PeFileInfo& peinfo = fuzz_support::fresh_peinfo();
  fuzz_support::install_plain_sections(peinfo, sections_count);
  peinfo.exports_count = dirsmith::read_map(path.c_str(), peinfo.exports, sections_count);
  if (peinfo.exports_count >= dirsmith::MAX_EXPORTS) fuzz_support::fail("too many entries accepted");
  check_general_reader_agrees(path, peinfo, sections_count);
  if (peinfo.exports_count < 0) return 0;

  dirsmith::export_fill_dstnames(peinfo.exports, peinfo.exports_count, prefix);
  dirsmith::export_sort(peinfo.exports, peinfo.exports_count);
  check_sorted_names(peinfo.exports, peinfo.exports_count);
  const int32_t dupe_name = dirsmith::find_dupename(peinfo.exports, peinfo.exports_count);
  const int32_t dupe_offset = dirsmith::find_dupeoffs(peinfo.exports, peinfo.exports_count);
  if (dupe_name >= peinfo.exports_count || dupe_offset >= peinfo.exports_count) {
    fuzz_support::fail("a duplicate index beyond the list");
  }
  if (segments_write_back(peinfo.exports, peinfo.exports_count)) check_written_map_reads_back(peinfo);
  return 0;
}
