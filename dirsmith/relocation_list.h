#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "segment_rvas.h"

namespace dirsmith {

// Room for relocations; the .RMAP reader accepts MAX_RELOCATIONS - 1.
inline constexpr int32_t MAX_RELOCATIONS = 524287;

// One base relocation, held by section slot and offset.
struct RelocationEntry {
  uint16_t segment;  // section slot, see segment_rvas.h
  uint32_t offset;   // offset of the fixed-up location in that section
  uint8_t type;      // PE base relocation type, 0 to 15
};

using RelocationRecords = std::array<RelocationEntry, MAX_RELOCATIONS>;

// Names of the 16 base relocation types, indexed by type number.
extern const char* const relocation_methods[16];

// Type number 0..15 whose name equals `name` ignoring ASCII case; -1.
int32_t recognize_relocation_method(const char* name);

// The same for the `length` characters at `name`, which need no NUL.
int32_t find_relocation_method(const char* name, size_t length);

// Stable sort by segment, then offset.
void relocation_sort(RelocationRecords& relocations, int32_t count);

// Records 0 .. n - 1 of the list are in use: `count` (relocations_count),
// kept inside the room of the list whatever was stored there.
inline int32_t relocations_in_use(int32_t count) {
  return count < 0 ? 0 : (count > MAX_RELOCATIONS ? MAX_RELOCATIONS : count);
}

// True when every record 0 .. count - 1 names a segment that selects a
// section. Else prints which record does not and returns false: the users
// of the list refuse it rather than read through the empty slot.
bool every_relocation_has_section(const RelocationRecords& relocations, int32_t count, const SegmentRvas& segments);

}  // namespace dirsmith
