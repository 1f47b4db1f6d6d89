// The export directory reader (extract mode) on a fuzzed file image, then
// the .MAP writer: whatever the directory holds, a refusal leaves nothing
// behind, every listed entry is one that a .MAP line carries, and the .MAP
// file written from the list reads back as that list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dirsmith_fuzz.h"
#include "fuzz_support.h"
#include "map_file.h"
#include "pe/export_section.h"
#include "pe/pe_headers.h"

namespace {

// The six characters isspace accepts in the C locale, spelled out so that neither the locale nor a
// negative char value can change the answer.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void check_listed_entry(const dirsmith::PeFileInfo& peinfo, const dirsmith::ExportEntry& entry) {
  // Segments count from 1: with three sections, 1 to 3 pass while 0 and 4 fail.
  if (entry.segment == 0 || entry.segment > peinfo.sections_count) fuzz_support::fail("an entry outside the sections");
  const size_t length = std::strlen(entry.srcname);
  if (length == 0 || length > 254) fuzz_support::fail("a listed name of a length a rebuild cannot keep");
  for (size_t i = 0; i < length; ++i) {
    if (is_blank(entry.srcname[i])) fuzz_support::fail("a listed name with a blank");
  }
}

void check_map_reads_back(dirsmith::PeFileInfo& peinfo) {
  const std::string path = fuzz_support::scratch_path("extracted.map");
  if (dirsmith::create_map(path.c_str(), "out.dll", peinfo) != 0) fuzz_support::fail("the .MAP writer refused the list");
  // Kept across executions like the main record, so it has to be cleared before each read or
  // entries of an earlier input would remain in it.
  static const auto reread = std::make_unique<dirsmith::ExportSlots>();
  dirsmith::clear_export_slots(*reread);
  const int32_t count = dirsmith::read_map(path.c_str(), *reread, peinfo.sections_count);
  // Has to come before the loop, which indexes both lists by this one count. A failed read,
  // reported as a negative count, ends here too, because the caller has already ruled out a
  // negative exports_count.
  if (count != peinfo.exports_count) fuzz_support::fail("the extracted .MAP file reads back with another count");
  for (int32_t i = 0; i < count; ++i) {
    const dirsmith::ExportEntry& written = *peinfo.exports[static_cast<size_t>(i)];
    const dirsmith::ExportEntry& read = *(*reread)[static_cast<size_t>(i)];
    if (written.segment != read.segment || written.offset != read.offset ||
        std::strcmp(written.srcname, read.srcname) != 0) {
      fuzz_support::fail("an extracted .MAP entry reads back changed");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dirsmith::FileImage image;
  dirsmith::PeFileInfo* const headers = fuzz_support::read_fuzzed_headers(data, size, image);
  if (headers == nullptr) return 0;
  dirsmith::PeFileInfo& peinfo = *headers;
  const dirsmith::Status status = dirsmith::read_exports_section(image, peinfo);
  if (status != 0) {
    // Only these two refusals are expected from the reader; another nonzero status counts as a
    // broken rule even if the lists are empty.
    if (status != -2 && status != dirsmith::kDamagedExportDirectory) fuzz_support::fail("an unknown status");
    if (peinfo.exports_count != 0 || !peinfo.unlisted_exports.exports.empty()) {
      fuzz_support::fail("a refused directory left exports behind");
    }
    return 0;
  }
  // Checked before the count is used as an index. A negative count would otherwise skip the loop
  // below unnoticed, and one of MAX_EXPORTS or more could run past the slots.
  if (peinfo.exports_count < 0 || peinfo.exports_count >= dirsmith::MAX_EXPORTS) {
    fuzz_support::fail("the export count left the list");
  }
  for (int32_t i = 0; i < peinfo.exports_count; ++i) {
    const dirsmith::ExportEntry* entry = peinfo.exports[static_cast<size_t>(i)];
    if (entry == nullptr) fuzz_support::fail("a counted slot is empty");
    check_listed_entry(peinfo, *entry);
  }
  // A file with unlisted exports alone is still written, and must read back as zero entries: its
  // header lines may not be mistaken for exports. When both lists are empty there is nothing to
  // write.
  if (peinfo.exports_count > 0 || !peinfo.unlisted_exports.exports.empty()) check_map_reads_back(peinfo);
  return 0;
}
