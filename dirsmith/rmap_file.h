#pragma once

#include <array>
#include <cstdint>

#include "pe/pe_headers.h"
#include "relocation_list.h"

namespace dirsmith {

// Type number 0..15 whose name equals `name` ignoring ASCII case; -1.
int32_t recognize_relocation_method(const char* name);

// Reads an .RMAP file into `relocations` from index 0. Entries whose
// segment selects no section (slot above `sections_count`) are refused.
// Returns the number of entries, or -1 (cannot open), -2 (bad line, or an
// entry without section), -4 (read error), -6 (too many entries).
int32_t read_rmap(const char* fname_rmap, RelocationRecords& relocations, int32_t sections_count);

// Stable sort by segment, then offset.
void relocation_sort(RelocationRecords& relocations, int32_t count);

// Writes the relocation list of `peinfo` as an .RMAP file. 0, or -1 when the
// file cannot be created or written, or a record has no section.
Status create_rmap(const char* fname_rmap, const char* fname_out, const PeFileInfo& peinfo);

// Pieces shared with the relocation section.

// Records 0 .. n - 1 of the list are in use: relocations_count, kept
// inside the room of the list whatever was stored there.
inline int32_t relocations_in_use(const PeFileInfo& peinfo) {
  const int32_t count = peinfo.relocations_count;
  return count < 0 ? 0 : (count > MAX_RELOCATIONS ? MAX_RELOCATIONS : count);
}

// True when every record of the list names a segment that selects a
// section. Else prints which record does not and returns false: the users
// of the list refuse it rather than read through the empty slot.
bool every_relocation_has_section(const PeFileInfo& peinfo);

// The segment rule of section_for_segment, with the section of every slot
// looked up once for a walk over the whole list rather than per record.
class SegmentRvas {
 public:
  explicit SegmentRvas(const PeFileInfo& peinfo);
  bool has_section(uint32_t segment) const { return present_[segment & 63]; }
  // RVA of a record whose section exists.
  uint32_t rva(const RelocationEntry& entry) const { return base_[entry.segment & 63u] + entry.offset; }

 private:
  std::array<uint32_t, MAX_SECTIONS_NUM> base_{};
  std::array<bool, MAX_SECTIONS_NUM> present_{};
};

}  // namespace dirsmith
