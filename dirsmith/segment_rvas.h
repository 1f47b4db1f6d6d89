#pragma once

#include <array>
#include <cstdint>

namespace dirsmith {

// The segment rule shared by every list: a segment selects slot
// (segment AND 63) of the section table, and the entry's RVA is that
// section's RVA plus its offset. Slot 0 is a placeholder; a slot above the
// file's section count holds no section.
inline constexpr uint32_t kSegmentSlots = 64;

inline uint32_t segment_slot(uint32_t segment) { return segment & (kSegmentSlots - 1); }

// True when `segment` selects slot 0 .. sections_count, which hold sections.
inline bool segment_selects_section(uint32_t segment, int32_t sections_count) {
  return static_cast<int32_t>(segment_slot(segment)) <= sections_count;
}

// The start RVA of the section in every slot, looked up once for a walk
// over a whole list rather than per entry. The PE side fills it from the
// section table (segment_rvas in pe/pe_headers.h); the lists only read it.
struct SegmentRvas {
  std::array<uint32_t, kSegmentSlots> base{};
  std::array<bool, kSegmentSlots> present{};
  int32_t sections_count = 0;  // for the messages

  bool has_section(uint32_t segment) const { return present[segment_slot(segment)]; }
  // RVA of an entry (anything with a segment and an offset) whose section exists.
  template <typename Entry>
  uint32_t rva(const Entry& entry) const {
    return base[segment_slot(entry.segment)] + entry.offset;
  }
};

// "<Entry> entry N (line L) names segment S, but the file has only C
// sections!" and the hint to fix the list file; without the line part when
// `line` is null (a list checked after it was read). `entry_word` is
// "Export" or "Relocation", `list_file` ".MAP" or ".RMAP".
void print_segment_without_section(const char* entry_word, const char* list_file, long entry, const long* line,
                                   uint32_t segment, int32_t sections_count);

}  // namespace dirsmith
