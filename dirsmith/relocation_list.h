#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "large_block.h"
#include "segment_rvas.h"

namespace dirsmith {

// Room for relocations; the .RMAP reader accepts MAX_RELOCATIONS - 1.
inline constexpr int32_t MAX_RELOCATIONS = 524287;

// One base relocation, held by section slot and offset. Made as
// {segment, offset, type}; the fields lie offset first, so that a record
// takes 8 bytes rather than 12: half a million of them are a list of 4 MiB,
// whose fresh pages cost a run more than filling them. Left trivial, so
// that the list's raw block (RelocationRecords) holds records without being
// written before a run fills it.
struct RelocationEntry {
  uint32_t offset;   // offset of the fixed-up location in that section
  uint16_t segment;  // section slot, see segment_rvas.h
  uint8_t type;      // PE base relocation type, 0 to 15

  RelocationEntry() = default;
  constexpr RelocationEntry(uint16_t segment_slot, uint32_t section_offset, uint8_t relocation_type)
      : offset(section_offset), segment(segment_slot), type(relocation_type) {}
};
static_assert(sizeof(RelocationEntry) == 8);
static_assert(std::is_trivially_default_constructible_v<RelocationEntry>);

// Room for MAX_RELOCATIONS records in one block of its own, placed for
// large pages: a full list is 4 MiB, which a run writes from end to end, and
// in static memory it would start wherever the program's data ends, with
// 2 MiB of it on small pages. The block is taken when a record is first
// reached for writing, so that a list in static memory is made without a
// write, and touched only as far as records are written; what lies behind
// the records in use has no value. Read access is for records written.
class RelocationRecords {
 public:
  constexpr RelocationRecords() = default;

  RelocationEntry& operator[](size_t i) { return room()[i]; }
  const RelocationEntry& operator[](size_t i) const { return records_[i]; }
  RelocationEntry* data() { return room(); }
  const RelocationEntry* data() const { return records_.get(); }
  RelocationEntry* begin() { return data(); }
  RelocationEntry* end() { return data() + size(); }
  static constexpr size_t size() { return MAX_RELOCATIONS; }

 private:
  RelocationEntry* room() {
    if (records_ == nullptr) take_room();
    return records_.get();
  }
  void take_room();

  std::unique_ptr<RelocationEntry[], LargeBlockDeleter> records_;
};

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
