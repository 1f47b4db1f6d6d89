// The .RMAP reader and the sort of the relocation list, then the .RMAP
// writer: what it writes must read back into the same list. The reader's
// fast path for written lines must read every file as the general reader
// alone does.
//
// Input: byte 0 picks the number of sections of the image (0 to 63); the
// rest is the .RMAP file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dirsmith_fuzz.h"
#include "fuzz_support.h"
#include "rmap_file.h"

namespace {

bool in_order(const dirsmith::RelocationEntry& a, const dirsmith::RelocationEntry& b) {
  return a.segment < b.segment || (a.segment == b.segment && a.offset <= b.offset);
}

void check_sorted(const dirsmith::PeFileInfo& peinfo) {
  for (int32_t i = 1; i < peinfo.relocations_count; ++i) {
    if (!in_order(peinfo.relocations[static_cast<size_t>(i) - 1], peinfo.relocations[static_cast<size_t>(i)])) {
      fuzz_support::fail("relocation list out of order after the sort");
    }
  }
}

// Segments are written with four hexadecimal digits; one of 0x1000 or more
// (read from a line with a fifth digit) does not start with 0 when written.
bool segments_write_back(const dirsmith::PeFileInfo& peinfo) {
  for (int32_t i = 0; i < peinfo.relocations_count; ++i) {
    if (peinfo.relocations[static_cast<size_t>(i)].segment >= 0x1000) return false;
  }
  return true;
}

void check_written_rmap_reads_back(const dirsmith::PeFileInfo& peinfo) {
  const std::string path = fuzz_support::scratch_path("written.rmap");
  if (dirsmith::create_rmap(path.c_str(), "out.dll", peinfo) != 0) {
    fuzz_support::fail("the .RMAP writer refused a list that the reader accepted");
  }
  static const auto reread = std::make_unique<dirsmith::RelocationRecords>();
  const int32_t count = dirsmith::read_rmap(path.c_str(), *reread, peinfo.sections_count);
  if (count != peinfo.relocations_count) fuzz_support::fail("a written .RMAP file reads back with another count");
  for (int32_t i = 0; i < count; ++i) {
    const dirsmith::RelocationEntry& written = peinfo.relocations[static_cast<size_t>(i)];
    const dirsmith::RelocationEntry& read = (*reread)[static_cast<size_t>(i)];
    if (written.segment != read.segment || written.offset != read.offset || written.type != read.type) {
      fuzz_support::fail("a written .RMAP entry reads back changed");
    }
  }
}

// Compared before the sort, in the order of the file; a refused file by
// the result alone.
void check_general_reader_agrees(const std::string& path, int32_t sections_count,
                                 const dirsmith::PeFileInfo& peinfo) {
  static const auto general = std::make_unique<dirsmith::RelocationRecords>();
  const int32_t count = dirsmith::read_rmap_general(path.c_str(), *general, sections_count);
  if (count != peinfo.relocations_count) fuzz_support::fail("the fast path and the general reader disagree");
  for (int32_t i = 0; i < count; ++i) {
    const dirsmith::RelocationEntry& fast = peinfo.relocations[static_cast<size_t>(i)];
    const dirsmith::RelocationEntry& slow = (*general)[static_cast<size_t>(i)];
    if (fast.segment != slow.segment || fast.offset != slow.offset || fast.type != slow.type) {
      fuzz_support::fail("the fast path reads a record that the general reader reads otherwise");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ByteReader input(data, size);
  const int32_t sections_count = input.take_u8() % dirsmith::MAX_SECTIONS_NUM;
  const std::string path = fuzz_support::write_rest_to_scratch_file(input, "input.rmap");

  dirsmith::PeFileInfo& peinfo = fuzz_support::fresh_peinfo();
  fuzz_support::install_plain_sections(peinfo, sections_count);
  peinfo.relocations_count = dirsmith::read_rmap(path.c_str(), peinfo.relocations, sections_count);
  if (peinfo.relocations_count >= dirsmith::MAX_RELOCATIONS) fuzz_support::fail("too many entries accepted");
  check_general_reader_agrees(path, sections_count, peinfo);
  if (peinfo.relocations_count < 0) return 0;
  for (int32_t i = 0; i < peinfo.relocations_count; ++i) {
    if (peinfo.relocations[static_cast<size_t>(i)].type > 15) fuzz_support::fail("a type beyond the table");
  }
  dirsmith::relocation_sort(peinfo.relocations, peinfo.relocations_count);
  check_sorted(peinfo);
  if (segments_write_back(peinfo)) check_written_rmap_reads_back(peinfo);
  return 0;
}
