#include "export_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "console.h"
#include "large_block.h"

namespace dirsmith {
namespace {

// Longest names: the symbol as read, and exported with the prefix.
constexpr size_t kMaxSrcName = 255;
constexpr size_t kMaxDstName = 254;

// The name store's blocks; a name (at most 256 bytes with its NUL) never
// spans two.
constexpr size_t kNameBlock = 64 * 1024;

bool is_decoration(char c) { return c == '?' || c == '@'; }

// How many leading characters of `name` stay in front of the prefix.
size_t decoration_lead(const char* name) {
  if (name[0] == '\0' || name[1] == '\0') return 0;
  if (is_decoration(name[1])) return 2;
  return is_decoration(name[0]) ? 1 : 0;
}

// Appends up to `count` characters of `text` at dest[used], never past
// kMaxDstName characters; returns the new length.
size_t append_bounded(char* dest, size_t used, const char* text, size_t count) {
  const size_t room = kMaxDstName - used;
  const size_t take = std::min(count, room);
  std::memcpy(dest + used, text, take);
  return used + take;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sorted neighbours mostly share a long prefix; equal bytes are taken
// without folding their case.
bool equal_ignoring_ascii_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a == *b) {
      if (*a == '\0') return true;
    } else if (ascii_lower(*a) != ascii_lower(*b)) {
      return false;
    }
  }
}

// Sorting by name works on keys that hold the first 16 bytes of each name,
// so that nearly every comparison stays inside the key array: the names lie
// in the list's name store, and reaching into it from a sort makes every
// comparison a cache miss. Most names differ within 16 bytes.
constexpr size_t kKeyBytes = 16;

struct NameKey {
  uint64_t head = 0;   // bytes 0..7, the first one highest, zeros behind the NUL
  uint64_t tail = 0;   // bytes 8..15 likewise
  int32_t index = 0;   // the entry's slot before the sort
};

// Comparing head, then tail, as unsigned numbers compares the first 16
// bytes as strcmp does: a name that ends earlier has a 0 where the longer
// one goes on.
NameKey make_name_key(const char* name, int32_t index) {
  NameKey key;
  key.index = index;
  size_t i = 0;
  for (; i < kKeyBytes && name[i] != '\0'; ++i) {
    const uint64_t byte = static_cast<unsigned char>(name[i]);
    if (i < 8) {
      key.head |= byte << (8 * (7 - i));
    } else {
      key.tail |= byte << (8 * (15 - i));
    }
  }
  return key;
}

// Only names equal in their first 16 bytes and longer than that need their
// entries. Equal names are ordered by their slot, which makes the order the
// one a stable sort gives.
bool sorts_before(const NameKey& a, const NameKey& b, const ExportSlots& exports) {
  if (a.head != b.head) return a.head < b.head;
  if (a.tail != b.tail) return a.tail < b.tail;
  const bool names_go_on = (a.tail & 0xFF) != 0;
  if (names_go_on) {
    const int order = std::strcmp(exports[static_cast<size_t>(a.index)]->dstname + kKeyBytes,
                                  exports[static_cast<size_t>(b.index)]->dstname + kKeyBytes);
    if (order != 0) return order < 0;
  }
  return a.index < b.index;
}

// Gives slot k the contents that slot sorted[k].index held, one cycle of
// the permutation at a time, so that each entry is copied once.
void move_entries_into_order(ExportSlots& exports, const std::vector<NameKey>& sorted) {
  std::vector<bool> placed(sorted.size(), false);
  ExportEntry held;
  for (size_t start = 0; start < sorted.size(); ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (static_cast<size_t>(sorted[start].index) == start) continue;
    held = *exports[start];
    size_t k = start;
    for (;;) {
      const auto from = static_cast<size_t>(sorted[k].index);
      if (from == start) {
        *exports[k] = held;
        break;
      }
      *exports[k] = *exports[from];
      placed[from] = true;
      k = from;
    }
  }
}

// A least-significant-digit radix sort of `items` by the 64-bit number
// `key_of` gives, over the bits in which the numbers differ at all, 11 bits
// a pass; stable. Random names or addresses sort so in a few passes without
// the mispredicted branches of a comparison sort.
template <typename Item, typename KeyOf>
void radix_sort_by(std::vector<Item>& items, KeyOf key_of) {
  if (items.size() < 2) return;
  constexpr int kDigitBits = 11;
  constexpr uint64_t kDigitMask = (uint64_t{1} << kDigitBits) - 1;
  uint64_t differing = 0;
  const uint64_t first = key_of(items.front());
  for (const Item& item : items) differing |= key_of(item) ^ first;
  std::vector<Item> scratch(items.size());
  std::vector<uint32_t> places(size_t{1} << kDigitBits);
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    if (((differing >> shift) & kDigitMask) == 0) continue;
    std::fill(places.begin(), places.end(), 0);
    for (const Item& item : items) ++places[(key_of(item) >> shift) & kDigitMask];
    uint32_t place = 0;
    for (uint32_t& slot : places) place += std::exchange(slot, place);
    for (const Item& item : items) scratch[places[(key_of(item) >> shift) & kDigitMask]++] = item;
    items.swap(scratch);
  }
}

// An entry's address (segment and offset, 48 bits) above its index in one
// number: sorting these orders by address and, within an address, by index.
constexpr int kIndexBits = 15;
static_assert(MAX_EXPORTS <= (1 << kIndexBits));

uint64_t address_and_index(const ExportEntry& entry, int32_t index) {
  const uint64_t address = (uint64_t{entry.segment} << 32) | entry.offset;
  return (address << kIndexBits) | static_cast<uint64_t>(index);
}

}  // namespace

void ExportStoreDeleter::operator()(ExportEntry* store) const { std::free(store); }

const char* ExportNameStore::keep(const char* text, size_t length) {
  if (blocks_.empty() || kNameBlock - used_ < length + 1) {
    blocks_.emplace_back(new (std::nothrow) char[kNameBlock]);
    if (blocks_.back() == nullptr) abort_on_memory_error();
    used_ = 0;
  }
  char* kept = blocks_.back().get() + used_;
  std::memcpy(kept, text, length);
  kept[length] = '\0';
  used_ += length + 1;
  return kept;
}

void ExportNameStore::clear() {
  if (blocks_.size() > 1) blocks_.resize(1);
  used_ = 0;
}

void set_export_srcname(ExportSlots& exports, ExportEntry& entry, const char* name, size_t length) {
  entry.srcname = exports.names.keep(name, std::min(length, kMaxSrcName));
}

void set_export_dstname(ExportSlots& exports, ExportEntry& entry, const char* name, size_t length) {
  entry.dstname = exports.names.keep(name, std::min(length, kMaxDstName));
}

void set_export_names(ExportSlots& exports, ExportEntry& entry, const char* srcname, const char* dstname) {
  set_export_srcname(exports, entry, srcname, std::strlen(srcname));
  set_export_dstname(exports, entry, dstname, std::strlen(dstname));
}

ExportEntry* new_export_entry(ExportSlots& exports, int32_t slot) {
  if (exports.store == nullptr) {
    // Raw memory: a place becomes an entry only when its slot gets one.
    void* memory = allocate_large_block(sizeof(ExportEntry) * static_cast<size_t>(MAX_EXPORTS));
    if (memory == nullptr) abort_on_memory_error();
    exports.store.reset(static_cast<ExportEntry*>(memory));
  }
  ExportEntry* entry = new (&exports.store[static_cast<size_t>(slot)]) ExportEntry;
  exports[static_cast<size_t>(slot)] = entry;
  exports.reach = std::max(exports.reach, slot + 1);
  return entry;
}

void clear_export_slots(ExportSlots& exports) {
  std::fill(exports.slots.begin(), exports.slots.begin() + exports.reach, nullptr);
  exports.reach = 0;
  exports.names.clear();
}

char* get_name_with_prefix(char* dest, const char* srcname, const char* prefix) {
  const size_t lead = decoration_lead(srcname);
  size_t used = append_bounded(dest, 0, srcname, lead);
  used = append_bounded(dest, used, prefix, std::strlen(prefix));
  used = append_bounded(dest, used, srcname + lead, std::strlen(srcname + lead));
  dest[used] = '\0';
  return dest;
}

void export_fill_dstnames(ExportSlots& exports, int32_t count, const char* prefix) {
  char dstname[kMaxDstName + 1];
  for (int32_t i = 0; i < count; ++i) {
    ExportEntry& entry = *exports[static_cast<size_t>(i)];
    if (*prefix == '\0' && std::strlen(entry.srcname) <= kMaxDstName) {
      entry.dstname = entry.srcname;
      continue;
    }
    get_name_with_prefix(dstname, entry.srcname, prefix);
    set_export_dstname(exports, entry, dstname, std::strlen(dstname));
  }
}

void export_sort(ExportSlots& exports, int32_t count) {
  if (count < 2) return;
  std::vector<NameKey> keys(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) keys[static_cast<size_t>(i)] = make_name_key(exports[static_cast<size_t>(i)]->dstname, i);
  const auto in_order = [&exports](const NameKey& a, const NameKey& b) { return sorts_before(a, b, exports); };
  // A list in order already (a .MAP file written from a sorted list) costs
  // one look at each neighbour.
  if (std::is_sorted(keys.begin(), keys.end(), in_order)) return;
  // By the first 8 bytes first, which tell nearly all names apart; then
  // each run that shares them by the rest, the slot last.
  radix_sort_by(keys, [](const NameKey& key) { return key.head; });
  for (auto run = keys.begin(); run != keys.end();) {
    const auto run_end = std::find_if(run + 1, keys.end(), [&run](const NameKey& key) { return key.head != run->head; });
    if (run_end - run > 1) std::sort(run, run_end, in_order);
    run = run_end;
  }
  move_entries_into_order(exports, keys);
}

int32_t find_dupename(const ExportSlots& exports, int32_t count) {
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (equal_ignoring_ascii_case(exports[i]->dstname, exports[i + 1]->dstname)) return i;
  }
  return -1;
}

// Sorted by address, the entries that share one come together; within a
// run of equal addresses the lowest index comes first, and the answer is
// the lowest of those first indices.
int32_t find_dupeoffs(const ExportSlots& exports, int32_t count) {
  if (count < 2) return -1;
  std::vector<uint64_t> keys(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) keys[static_cast<size_t>(i)] = address_and_index(*exports[static_cast<size_t>(i)], i);
  if (!std::is_sorted(keys.begin(), keys.end())) radix_sort_by(keys, [](uint64_t key) { return key; });
  const auto address_at = [&keys](size_t k) { return keys[k] >> kIndexBits; };
  constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
  int32_t lowest = -1;
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    const bool starts_shared_run = address_at(k) == address_at(k + 1) && (k == 0 || address_at(k - 1) != address_at(k));
    const auto index = static_cast<int32_t>(keys[k] & kIndexMask);
    if (starts_shared_run && (lowest < 0 || index < lowest)) lowest = index;
  }
  return lowest;
}

bool every_export_has_section(const ExportSlots& exports, int32_t count, const SegmentRvas& segments) {
  for (int32_t i = 0; i < count; ++i) {
    const ExportEntry* entry = exports[static_cast<size_t>(i)];
    if (entry == nullptr || segments.has_section(entry->segment)) continue;
    print_segment_without_section("Export", ".MAP", static_cast<long>(i), nullptr, entry->segment,
                                  segments.sections_count);
    return false;
  }
  return true;
}

}  // namespace dirsmith
