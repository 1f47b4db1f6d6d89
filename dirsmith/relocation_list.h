#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
inline constexpr const char* relocation_methods[16] = {
    "ABSOLUTE", "HIGH",       "LOW",   "HIGHLOW", "HIGHADJ", "MIPS_JMPADDR", "TYPE6",  "TYPE7",
    "TYPE8",    "IA64_IMM64", "DIR64", "TYPE11",  "TYPE12",  "TYPE13",       "TYPE14", "TYPE15"};

// Their lengths: only names of the right length are compared, which
// matters for half a million lookups. The longest is MIPS_JMPADDR.
inline constexpr std::array<size_t, 16> kRelocationMethodLengths = [] {
  std::array<size_t, 16> lengths{};
  for (size_t type = 0; type < lengths.size(); ++type) {
    lengths[type] = std::char_traits<char>::length(relocation_methods[type]);
  }
  return lengths;
}();
inline constexpr size_t kLongestRelocationMethod = 12;

// Type number 0..15 whose name equals `name` ignoring ASCII case; -1.
int32_t recognize_relocation_method(const char* name);

// The same for the `length` characters at `name`, which need no NUL.
// Letter case is ignored for ASCII letters alone, the same on every
// platform and locale, unlike strcasecmp and _stricmp: the name is put in
// upper case once and then compared as bytes. Inline: the .RMAP reader
// looks up every line's name.
inline int32_t find_relocation_method(const char* name, size_t length) {
  if (length == 0 || length > kLongestRelocationMethod) return -1;
  char upper[kLongestRelocationMethod];
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (int32_t type = 0; type < 16; ++type) {
    if (kRelocationMethodLengths[static_cast<size_t>(type)] == length &&
        std::memcmp(upper, relocation_methods[type], length) == 0) {
      return type;
    }
  }
  return -1;
}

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
