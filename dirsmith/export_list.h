#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace dirsmith {

// Room for exports; the .MAP reader accepts MAX_EXPORTS - 1 entries.
inline constexpr int32_t MAX_EXPORTS = 32767;

// One export: where the symbol lives and under which name it is exported.
struct ExportEntry {
  uint16_t segment = 0;    // section slot, see section_for_segment()
  uint32_t offset = 0;     // offset of the symbol inside that section
  uint32_t name_rva = 0;   // where the export section holds dstname
  char srcname[256] = {};  // symbol name as read, at most 255 characters
  char dstname[256] = {};  // exported name with the prefix, at most 254
};

// The export list: slots 0 .. exports_count - 1 are in use. A slot inside
// the count is null only after the export section dropped a name that did
// not fit.
using ExportSlots = std::array<std::unique_ptr<ExportEntry>, MAX_EXPORTS>;

}  // namespace dirsmith
