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

// The operations below expect every slot 0 .. count - 1 to hold an entry,
// as the .MAP reader leaves them.

// Sets the dstname of every entry from its srcname and the prefix.
void export_fill_dstnames(ExportSlots& exports, int32_t count, const char* prefix);

// Writes `srcname` with `prefix` put in into `dest` (256 bytes) and returns
// `dest`. A lead of '?' or '@' stays in front of the prefix, so that a
// decorated name keeps its decoration: with "my_", "?Run@@YAXXZ" gives
// "?my_Run@@YAXXZ" and "@Run@8" gives "@my_Run@8". The lead is the first two
// characters when the second is '?' or '@', else the first when it is one
// of them. At most 254 characters are kept.
char* get_name_with_prefix(char* dest, const char* srcname, const char* prefix);

// Sorts the entries by dstname, bytes compared unsigned (strcmp order);
// stable, so equal names keep their order from the file.
void export_sort(ExportSlots& exports, int32_t count);

// The first i whose dstname equals that of entry i + 1 ignoring ASCII case;
// -1 if none. Meant for the sorted list.
int32_t find_dupename(const ExportSlots& exports, int32_t count);

// The lowest index whose entry has the segment and offset of another
// entry; -1 if none.
int32_t find_dupeoffs(const ExportSlots& exports, int32_t count);

}  // namespace dirsmith
