#include "relocation_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "console.h"
#include "large_block.h"

namespace dirsmith {

int32_t recognize_relocation_method(const char* name) { return find_relocation_method(name, std::strlen(name)); }

namespace {

// The sort key of a list: the segment, less the lowest one, above the
// offset, in as few bits as the list needs. It orders records as their
// segment and then their offset do.
struct SortKey {
  uint16_t lowest_segment = 0;
  int offset_bits = 0;
  uint64_t of(const RelocationEntry& entry) const {
    return (uint64_t{static_cast<uint16_t>(entry.segment - lowest_segment)} << offset_bits) | entry.offset;
  }
};

// Digits of up to 12 bits: 4096 counters stay in the cache, and a list of
// a few sections of a few MiB is sorted in two passes.
constexpr int kMaxDigitBits = 12;

// One counting pass of the radix sort: the records of `from` go to `to`
// ordered by one digit of their key, keeping their order otherwise.
void scatter_by_digit(const RelocationEntry* from, RelocationEntry* to, size_t count, const SortKey& key,
                      int shift, uint32_t digit_mask, std::vector<uint32_t>& next) {
  std::fill(next.begin(), next.end(), 0);
  for (size_t i = 0; i < count; ++i) ++next[(key.of(from[i]) >> shift) & digit_mask];
  uint32_t position = 0;
  for (uint32_t& slot : next) {
    const uint32_t in_bucket = slot;
    slot = position;
    position += in_bucket;
  }
  for (size_t i = 0; i < count; ++i) to[next[(key.of(from[i]) >> shift) & digit_mask]++] = from[i];
}

}  // namespace

// A least-significant-digit radix sort: stable by its nature, O(n) with
// one scratch list. The key takes only the bits that the list uses, so a
// list of a few sections of some MiB each is sorted in two passes; a list
// that is in order already (an extracted one) costs one read.
void relocation_sort(RelocationRecords& relocations, int32_t count) {
  if (count < 2) return;
  const size_t n = static_cast<size_t>(count);
  RelocationEntry* records = relocations.data();
  bool in_order = true;
  uint16_t lowest = records[0].segment;
  uint16_t highest = records[0].segment;
  uint32_t offsets = 0;
  for (size_t i = 0; i < n; ++i) {
    const RelocationEntry& entry = records[i];
    if (i > 0) {
      const RelocationEntry& before = records[i - 1];
      if (entry.segment < before.segment || (entry.segment == before.segment && entry.offset < before.offset)) {
        in_order = false;
      }
    }
    lowest = std::min(lowest, entry.segment);
    highest = std::max(highest, entry.segment);
    offsets |= entry.offset;
  }
  if (in_order) return;
  SortKey key;
  key.lowest_segment = lowest;
  key.offset_bits = std::bit_width(offsets);
  const int key_bits = key.offset_bits + std::bit_width(static_cast<unsigned>(highest - lowest));
  const int passes = (key_bits + kMaxDigitBits - 1) / kMaxDigitBits;
  const int digit_bits = (key_bits + passes - 1) / passes;
  const uint32_t digit_mask = (uint32_t{1} << digit_bits) - 1;

  const std::unique_ptr<RelocationEntry[], LargeBlockDeleter> scratch(
      static_cast<RelocationEntry*>(allocate_large_block(n * sizeof(RelocationEntry))));
  if (scratch == nullptr) abort_on_memory_error();
  std::vector<uint32_t> next(size_t{1} << digit_bits);
  RelocationEntry* from = records;
  RelocationEntry* to = scratch.get();
  for (int pass = 0; pass < passes; ++pass) {
    scatter_by_digit(from, to, n, key, pass * digit_bits, digit_mask, next);
    std::swap(from, to);
  }
  if (from != records) std::copy(from, from + n, records);
}

bool every_relocation_has_section(const RelocationRecords& relocations, int32_t count, const SegmentRvas& segments) {
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& entry = relocations[static_cast<size_t>(i)];
    if (segments.has_section(entry.segment)) continue;
    print_segment_without_section("Relocation", ".RMAP", static_cast<long>(i), nullptr, entry.segment,
                                  segments.sections_count);
    return false;
  }
  return true;
}

}  // namespace dirsmith
