#include "relocation_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "console.h"
#include "large_block.h"

namespace dirsmith {

void RelocationRecords::take_room() {
  records_.reset(static_cast<RelocationEntry*>(allocate_large_block(sizeof(RelocationEntry) * size())));
  if (records_ == nullptr) abort_on_memory_error();
}

int32_t recognize_relocation_method(const char* name) { return find_relocation_method(name, std::strlen(name)); }

namespace {

// The sort moves each record as one number: the segment, less the lowest
// one, above the offset, in as few bits as the list needs, and the type
// below them, in 4 bits when every type is one of the 16 of the table and
// in its whole byte else. Ordered by everything above the type, these
// numbers order the records as their segment and then their offset do.
// The list of a real image (one segment of a few MiB, say) fits 32 bits:
// 4 bytes move where a record takes 8, and the scratch list, fresh memory
// whose pages cost more than the passes, is half as large.
constexpr int kTableTypeBits = 4;
constexpr int kByteTypeBits = 8;

struct PackedLayout {
  uint16_t lowest_segment = 0;
  int offset_bits = 0;
  int type_bits = kByteTypeBits;

  uint64_t pack(const RelocationEntry& entry) const {
    const uint64_t key = (uint64_t{static_cast<uint16_t>(entry.segment - lowest_segment)} << offset_bits) |
                         entry.offset;
    return (key << type_bits) | entry.type;
  }
  RelocationEntry unpack(uint64_t packed) const {
    const uint64_t key = packed >> type_bits;
    return RelocationEntry(static_cast<uint16_t>(lowest_segment + (key >> offset_bits)),
                           static_cast<uint32_t>(key & ((uint64_t{1} << offset_bits) - 1)),
                           static_cast<uint8_t>(packed & ((uint64_t{1} << type_bits) - 1)));
  }
};

// The digits of the sort: as few passes as digits of at most 12 bits need
// (4096 counters stay in the cache), and the key's bits spread evenly over
// them, since a pass that scatters into fewer runs misses the cache less:
// the 22 bits of a section of 4 MiB go in two digits of 11. The offsets
// take at least 12 bits, so the first digit lies in the low 12 bits of the
// offset, which the first read of the list counts.
constexpr int kMostDigitBits = 12;
constexpr uint32_t kLowOffsetMask = (uint32_t{1} << kMostDigitBits) - 1;
using DigitCounts = std::array<uint32_t, size_t{1} << kMostDigitBits>;

struct DigitPlan {
  int type_bits = 0;
  int digit_bits = 0;
  int passes = 0;

  uint32_t values() const { return uint32_t{1} << digit_bits; }
  uint32_t digit_of(uint64_t packed, int digit) const {
    return static_cast<uint32_t>(packed >> (type_bits + digit * digit_bits)) & (values() - 1);
  }
};

DigitPlan plan_digits(int key_bits, int type_bits) {
  DigitPlan plan;
  plan.type_bits = type_bits;
  plan.passes = (key_bits + kMostDigitBits - 1) / kMostDigitBits;
  plan.digit_bits = (key_bits + plan.passes - 1) / plan.passes;
  return plan;
}

// The counts of the low 12 bits of the offsets become those of the first
// digit, its low `digit_bits` of them.
void fold_low_counts(DigitCounts& counts, const DigitPlan& plan) {
  for (uint32_t value = plan.values(); value < counts.size(); ++value) {
    counts[value & (plan.values() - 1)] += counts[value];
  }
}

// The counts of a digit become the places where each value's run starts.
void counts_to_places(DigitCounts& counts, const DigitPlan& plan) {
  uint32_t place = 0;
  for (uint32_t value = 0; value < plan.values(); ++value) place += std::exchange(counts[value], place);
}

// One pass of the radix sort: the numbers of `from` go to `to` ordered by
// digit `digit`, keeping their order otherwise, while the next digit is
// counted. `Read` gives the number of an element of `from`, `Write` stores
// one in `to`.
template <typename From, typename To, typename Read, typename Write>
void scatter_by_digit(const From* from, To* to, size_t count, const DigitPlan& plan, int digit, DigitCounts& places,
                      DigitCounts* next_counts, Read read, Write write) {
  counts_to_places(places, plan);
  if (next_counts != nullptr) std::fill_n(next_counts->begin(), plan.values(), 0);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t packed = read(from[i]);
    write(to[places[plan.digit_of(packed, digit)]++], packed);
    if (next_counts != nullptr) ++(*next_counts)[plan.digit_of(packed, digit + 1)];
  }
}

// What the first read of a list finds out.
struct ListSurvey {
  bool in_order = true;
  uint16_t lowest = 0;
  uint16_t highest = 0;
  uint32_t offsets = 0;  // every offset's bits
  uint8_t types = 0;     // every type's bits
};

ListSurvey survey_list(const RelocationEntry* records, size_t n, DigitCounts& low_digits) {
  ListSurvey survey;
  survey.lowest = records[0].segment;
  survey.highest = records[0].segment;
  low_digits.fill(0);
  for (size_t i = 0; i < n; ++i) {
    const RelocationEntry& entry = records[i];
    if (i > 0) {
      const RelocationEntry& before = records[i - 1];
      if (entry.segment < before.segment || (entry.segment == before.segment && entry.offset < before.offset)) {
        survey.in_order = false;
      }
    }
    survey.lowest = std::min(survey.lowest, entry.segment);
    survey.highest = std::max(survey.highest, entry.segment);
    survey.offsets |= entry.offset;
    survey.types |= entry.type;
    ++low_digits[entry.offset & kLowOffsetMask];
  }
  return survey;
}

template <typename Packed>
using PackedBlock = std::unique_ptr<Packed[], LargeBlockDeleter>;

template <typename Packed>
PackedBlock<Packed> allocate_packed(size_t n) {
  PackedBlock<Packed> block(static_cast<Packed*>(allocate_large_block(n * sizeof(Packed))));
  if (block == nullptr) abort_on_memory_error();
  return block;
}

// A least-significant-digit radix sort: stable by its nature, O(n). The
// first pass reads the records and writes their numbers to a scratch
// list, the last one writes the records back from the numbers; between
// them (lists of more than two digits) the numbers go between two scratch
// lists. `counts` holds the counts of the first digit.
template <typename Packed>
void sort_packed(RelocationEntry* records, size_t n, const PackedLayout& layout, const DigitPlan& plan,
                 DigitCounts& counts) {
  const int passes = plan.passes;
  const PackedBlock<Packed> first = allocate_packed<Packed>(n);
  const PackedBlock<Packed> second = passes > 2 ? allocate_packed<Packed>(n) : nullptr;
  const auto pack = [&layout](const RelocationEntry& entry) { return layout.pack(entry); };
  const auto as_is = [](Packed packed) { return uint64_t{packed}; };
  const auto store = [](Packed& to, uint64_t packed) { to = static_cast<Packed>(packed); };
  const auto unpack = [&layout](RelocationEntry& to, uint64_t packed) { to = layout.unpack(packed); };

  DigitCounts next;
  fold_low_counts(counts, plan);
  scatter_by_digit(records, first.get(), n, plan, 0, counts, passes > 1 ? &next : nullptr, pack, store);
  if (passes == 1) {
    for (size_t i = 0; i < n; ++i) records[i] = layout.unpack(first[i]);
    return;
  }
  Packed* from = first.get();
  Packed* to = second.get();
  for (int digit = 1; digit + 1 < passes; ++digit) {
    std::swap(counts, next);
    scatter_by_digit(from, to, n, plan, digit, counts, &next, as_is, store);
    std::swap(from, to);
  }
  std::swap(counts, next);
  scatter_by_digit(from, records, n, plan, passes - 1, counts, nullptr, as_is, unpack);
}

}  // namespace

// A list that is in order already (an extracted one) costs one read.
void relocation_sort(RelocationRecords& relocations, int32_t count) {
  if (count < 2) return;
  const size_t n = static_cast<size_t>(count);
  RelocationEntry* records = relocations.data();
  DigitCounts counts;
  const ListSurvey survey = survey_list(records, n, counts);
  if (survey.in_order) return;
  PackedLayout layout;
  layout.lowest_segment = survey.lowest;
  layout.offset_bits = std::max(kMostDigitBits, static_cast<int>(std::bit_width(survey.offsets)));
  layout.type_bits = survey.types < (1 << kTableTypeBits) ? kTableTypeBits : kByteTypeBits;
  const int key_bits =
      layout.offset_bits + static_cast<int>(std::bit_width(static_cast<unsigned>(survey.highest - survey.lowest)));
  const DigitPlan plan = plan_digits(key_bits, layout.type_bits);
  if (key_bits + layout.type_bits <= 32) {
    sort_packed<uint32_t>(records, n, layout, plan, counts);
  } else {
    sort_packed<uint64_t>(records, n, layout, plan, counts);
  }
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
