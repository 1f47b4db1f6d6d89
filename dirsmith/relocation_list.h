#pragma once

#include <array>
#include <cstdint>

namespace dirsmith {

// Room for relocations; the .RMAP reader accepts MAX_RELOCATIONS - 1.
inline constexpr int32_t MAX_RELOCATIONS = 524287;

// One base relocation, held by section slot and offset.
struct RelocationEntry {
  uint16_t segment;  // section slot, see section_for_segment()
  uint32_t offset;   // offset of the fixed-up location in that section
  uint8_t type;      // PE base relocation type, 0 to 15
};

using RelocationRecords = std::array<RelocationEntry, MAX_RELOCATIONS>;

// Names of the 16 base relocation types, indexed by type number.
extern const char* const relocation_methods[16];

}  // namespace dirsmith
