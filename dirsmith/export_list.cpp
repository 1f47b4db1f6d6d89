#include "export_list.h"

#include <algorithm>
#include <bit>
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

// The 8 bytes at `bytes` with the ASCII capitals made small, all at once:
// a byte below 0x80 gets 0x20 added where its value lies in 'A'..'Z'. No
// sum below carries into the next byte.
uint64_t ascii_lower_word(const char* bytes) {
  constexpr uint64_t kEachByte = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x80 * kEachByte;
  uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  const uint64_t low_bits = word & ~kHighBits;
  const uint64_t from_a = low_bits + (0x80 - 'A') * kEachByte;      // high bit: at least 'A'
  const uint64_t past_z = low_bits + (0x80 - 'Z' - 1) * kEachByte;  // high bit: above 'Z'
  const uint64_t capital = from_a & ~past_z & ~word & kHighBits;
  return word | (capital >> 2);
}

// The `length` bytes at `a` and at `b` alike but for the case of ASCII
// letters. Sorted neighbours mostly share a long prefix: 8 bytes at a time,
// the last 8 read where they end the names when the length is no multiple
// of 8, and equal words taken without folding their case.
bool equal_ignoring_ascii_case(const char* a, const char* b, size_t length) {
  if (length < 8) {
    for (size_t i = 0; i < length; ++i) {
      if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
  }
  const auto words_alike = [a, b](size_t at) {
    return std::memcmp(a + at, b + at, 8) == 0 || ascii_lower_word(a + at) == ascii_lower_word(b + at);
  };
  for (size_t at = 0; at + 8 <= length; at += 8) {
    if (!words_alike(at)) return false;
  }
  return length % 8 == 0 || words_alike(length - 8);
}

// Sorting by name works on numbers made of each name's first bytes, so
// that nearly every comparison stays inside arrays of the sort's own: the
// names lie in the list's name store, and reaching into it from a sort
// makes every comparison a cache miss. Most names differ within 16 bytes.
constexpr size_t kKeyBytes = 16;

// The value of a 64-bit word whose lowest byte in memory is its highest:
// one instruction where the compiler offers the byte swap.
uint64_t big_endian_value(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return word;
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(word);
#else
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i, word >>= 8) value = (value << 8) | (word & 0xFF);
  return value;
#endif
}

// The 8 bytes at `bytes`, the first one highest.
uint64_t eight_name_bytes(const char* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return big_endian_value(word);
}

// The first `count` (at most 8) of `bytes`, the first one highest, zeros
// behind them.
uint64_t name_bytes_as_number(const char* bytes, size_t count) {
  if (count == 8) return eight_name_bytes(bytes);
  uint64_t number = 0;
  for (size_t i = 0; i < count; ++i) number |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (7 - i));
  return number;
}

// A dstname's first 16 bytes, zeros behind its end.
struct NameStart {
  uint64_t head = 0;  // bytes 0..7 as name_bytes_as_number gives them
  uint64_t tail = 0;  // bytes 8..15 likewise
};

// A name of 9 to 15 bytes has its bytes 8 and on read as the last 8 bytes
// of the name, which lie inside it, shifted up over the ones before byte 8:
// no loop over the bytes, whose count differs from name to name, and no
// read past the name's end.
NameStart name_start(const ExportEntry& entry) {
  const size_t length = entry.dstname_length;
  const char* const name = entry.dstname;
  NameStart start;
  start.head = name_bytes_as_number(name, std::min<size_t>(length, 8));
  if (length >= 16) {
    start.tail = eight_name_bytes(name + 8);
  } else if (length > 8) {
    start.tail = eight_name_bytes(name + length - 8) << (8 * (16 - length));
  }
  return start;
}

struct NameKey {
  NameStart start;
  int32_t index = 0;  // the entry's slot before the sort
};

// Comparing head, then tail, as unsigned numbers compares the first 16
// bytes as strcmp does: a name that ends earlier has a 0 where the longer
// one goes on. Only names equal in their first 16 bytes and longer than
// that need their entries. Equal names are ordered by their slot, which
// makes the order the one a stable sort gives.
bool sorts_before(const NameKey& a, const NameKey& b, const ExportSlots& exports) {
  if (a.start.head != b.start.head) return a.start.head < b.start.head;
  if (a.start.tail != b.start.tail) return a.start.tail < b.start.tail;
  const bool names_go_on = (a.start.tail & 0xFF) != 0;
  if (names_go_on) {
    const int order = std::strcmp(exports[static_cast<size_t>(a.index)]->dstname + kKeyBytes,
                                  exports[static_cast<size_t>(b.index)]->dstname + kKeyBytes);
    if (order != 0) return order < 0;
  }
  return a.index < b.index;
}

// An entry's slot in the low bits of a number that the radix sort orders:
// what stands above it decides the order, the slot settles ties.
constexpr int kSlotBits = 15;
static_assert(MAX_EXPORTS <= (1 << kSlotBits));
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;

int32_t slot_of(uint64_t item) { return static_cast<int32_t>(item & kSlotMask); }
uint64_t prefix_of(uint64_t item) { return item >> kSlotBits; }

// What the radix passes move: 8 bytes an entry, the 49 bits of its first 8
// name bytes from the highest bit in which two names differ down (the bits
// above it are the same in every name) above its slot's 15 bits. Where two
// such prefixes are equal the names are told apart by the 64 bits after
// them, and where those are equal too, by their whole keys. Names made of a
// few common words share their first 8 bytes by the thousand, and a longer
// list shares more of them: the more of each name the second number holds,
// the fewer are read from the store, each a cache miss.
constexpr int kPrefixBits = 64 - kSlotBits;

// How many steps along a cycle of the permutation the entry to be copied
// is asked for before the copy: the entries are read in the order of the
// names, all over their 1 MiB store, while the walk ahead runs through the
// permutation alone, 2 bytes an entry, which stays in the cache.
constexpr int kMovePrefetchSteps = 8;

// Gives slot k the contents that slot sorted[k].index held, one cycle of
// the permutation at a time, so that each entry is copied once. The entry
// of slot k is place k of the store: its address needs no load from the
// slots, which would be read in the same random order. A slot that has its
// contents becomes its own source, so that the walk over the starts skips
// it as it skips an entry already in its place.
void move_entries_into_order(ExportSlots& exports, const std::vector<uint64_t>& sorted) {
  static_assert(MAX_EXPORTS <= UINT16_MAX + 1);
  std::vector<uint16_t> source(sorted.size());
  for (size_t k = 0; k < sorted.size(); ++k) source[k] = static_cast<uint16_t>(slot_of(sorted[k]));
  ExportEntry* const entries = exports.store.get();
  ExportEntry held;
  for (size_t start = 0; start < source.size(); ++start) {
    if (source[start] == start) continue;
    held = entries[start];
    // Past the cycle's end the walk ahead comes back to the start, which is
    // its own source once the walk behind has left it, and stays there: it
    // asks for entries in the cache by then, which costs nothing.
    size_t ahead = start;
    for (int step = 0; step < kMovePrefetchSteps; ++step) {
      ahead = source[ahead];
      prefetch_memory(&entries[ahead]);
    }
    size_t k = start;
    for (;;) {
      const size_t from = source[k];
      source[k] = static_cast<uint16_t>(k);
      if (from == start) {
        entries[k] = held;
        break;
      }
      ahead = source[ahead];
      prefetch_memory(&entries[ahead]);
      entries[k] = entries[from];
      k = from;
    }
  }
}

// The digits of a least-significant-digit radix sort over 64-bit numbers:
// each pass takes up to kDigitBits bits from the lowest bit in which the
// numbers differ that an earlier pass has not taken, so that bits that no
// two numbers differ in (the top bit of every ASCII byte, a first byte
// that every name shares) cost no pass.
constexpr int kDigitBits = 11;
constexpr size_t kDigitValues = size_t{1} << kDigitBits;
constexpr uint64_t kDigitMask = kDigitValues - 1;

std::vector<int> digit_shifts(uint64_t differing) {
  std::vector<int> shifts;
  for (int shift = 0; shift < 64;) {
    const uint64_t rest = differing >> shift;
    if (rest == 0) break;
    shift += std::countr_zero(rest);
    shifts.push_back(shift);
    shift += kDigitBits;
  }
  return shifts;
}

// Sorts `items` by the bits `sorted_bits` of the 64-bit number `key_of`
// gives; stable. Random names or addresses sort so in a few passes without
// the mispredicted branches of a comparison sort. The counts of every pass
// come from one read of the items.
template <typename Item, typename KeyOf>
void radix_sort_by(std::vector<Item>& items, KeyOf key_of, uint64_t sorted_bits = ~uint64_t{0}) {
  if (items.size() < 2) return;
  uint64_t differing = 0;
  const uint64_t first = key_of(items.front());
  for (const Item& item : items) differing |= key_of(item) ^ first;
  differing &= sorted_bits;
  const std::vector<int> shifts = digit_shifts(differing);
  if (shifts.empty()) return;
  std::vector<uint32_t> places(kDigitValues * shifts.size(), 0);
  for (const Item& item : items) {
    const uint64_t key = key_of(item);
    for (size_t pass = 0; pass < shifts.size(); ++pass) ++places[pass * kDigitValues + ((key >> shifts[pass]) & kDigitMask)];
  }
  std::vector<Item> scratch(items.size());
  for (size_t pass = 0; pass < shifts.size(); ++pass) {
    uint32_t* const pass_places = places.data() + pass * kDigitValues;
    uint32_t place = 0;
    for (size_t digit = 0; digit < kDigitValues; ++digit) place += std::exchange(pass_places[digit], place);
    const int shift = shifts[pass];
    for (const Item& item : items) scratch[pass_places[(key_of(item) >> shift) & kDigitMask]++] = item;
    items.swap(scratch);
  }
}

// An entry's address (segment and offset, 48 bits) above its slot in one
// number: sorting these orders by address and, within an address, by slot.
uint64_t address_and_index(const ExportEntry& entry, int32_t index) {
  const uint64_t address = (uint64_t{entry.segment} << 32) | entry.offset;
  return (address << kSlotBits) | static_cast<uint64_t>(index);
}

}  // namespace

void ExportStoreDeleter::operator()(ExportEntry* store) const { std::free(store); }

const char* ExportNameStore::keep(const char* text, size_t length) {
  char* kept = nullptr;
  if (room_size_ - room_used_ >= length + 1) {
    kept = room_ + room_used_;
    room_used_ += length + 1;
  } else {
    if (blocks_.empty() || kNameBlock - used_ < length + 1) {
      blocks_.emplace_back(new (std::nothrow) char[kNameBlock]);
      if (blocks_.back() == nullptr) abort_on_memory_error();
      used_ = 0;
    }
    kept = blocks_.back().get() + used_;
    used_ += length + 1;
  }
  std::memcpy(kept, text, length);
  kept[length] = '\0';
  return kept;
}

void ExportNameStore::clear() {
  if (blocks_.size() > 1) blocks_.resize(1);
  used_ = 0;
  room_used_ = 0;
}

void ExportNameStore::lend_room(char* room, size_t size) {
  room_ = room;
  room_size_ = size;
  room_used_ = 0;
}

void set_export_srcname(ExportSlots& exports, ExportEntry& entry, const char* name, size_t length) {
  const size_t kept = std::min(length, kMaxSrcName);
  entry.srcname = exports.names.keep(name, kept);
  entry.srcname_length = static_cast<uint8_t>(kept);
}

void set_export_dstname(ExportSlots& exports, ExportEntry& entry, const char* name, size_t length) {
  const size_t kept = std::min(length, kMaxDstName);
  entry.dstname = exports.names.keep(name, kept);
  entry.dstname_length = static_cast<uint8_t>(kept);
}

void share_srcname_as_dstname(ExportEntry& entry) {
  entry.dstname = entry.srcname;
  entry.dstname_length = entry.srcname_length;
}

void use_export_name_in_place(ExportEntry& entry, const char* name, size_t length) {
  const auto kept = static_cast<uint8_t>(std::min(length, kMaxDstName));
  entry.srcname = name;
  entry.srcname_length = kept;
  share_srcname_as_dstname(entry);
}

void set_export_names(ExportSlots& exports, ExportEntry& entry, const char* srcname, const char* dstname) {
  set_export_srcname(exports, entry, srcname, std::strlen(srcname));
  set_export_dstname(exports, entry, dstname, std::strlen(dstname));
}

namespace {

constexpr size_t kStoreBytes = sizeof(ExportEntry) * static_cast<size_t>(MAX_EXPORTS);

// Raw memory: a place becomes an entry only when its slot gets one.
void take_store(ExportSlots& exports, size_t bytes) {
  void* memory = allocate_large_block(bytes);
  if (memory == nullptr) abort_on_memory_error();
  exports.store.reset(static_cast<ExportEntry*>(memory));
}

}  // namespace

void expect_export_entries(ExportSlots& exports, size_t entries) {
  // A list this long fills half a large page with its entries alone.
  constexpr size_t kLongList = 8192;
  static_assert(kStoreBytes < kLargePageBytes);
  if (exports.store != nullptr || entries < kLongList) return;
  take_store(exports, kLargePageBytes);
  exports.names.lend_room(reinterpret_cast<char*>(exports.store.get()) + kStoreBytes, kLargePageBytes - kStoreBytes);
}

ExportEntry* new_export_entry(ExportSlots& exports, int32_t slot) {
  if (exports.store == nullptr) take_store(exports, kStoreBytes);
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
    if (*prefix == '\0' && entry.srcname_length <= kMaxDstName) {
      share_srcname_as_dstname(entry);
      continue;
    }
    get_name_with_prefix(dstname, entry.srcname, prefix);
    set_export_dstname(exports, entry, dstname, std::strlen(dstname));
  }
}

namespace {

// The whole key of the entry in `slot`: its dstname's first 16 bytes, and
// the slot for what they do not tell apart.
NameKey key_of_slot(const ExportSlots& exports, size_t slot) {
  return NameKey{name_start(*exports[slot]), static_cast<int32_t>(slot)};
}

// A list in order already (a .MAP file written from a sorted list) costs
// one look at each name.
bool names_in_order(const ExportSlots& exports, int32_t count) {
  NameKey before = key_of_slot(exports, 0);
  for (size_t i = 1; i < static_cast<size_t>(count); ++i) {
    const NameKey key = key_of_slot(exports, i);
    if (sorts_before(key, before, exports)) return false;
    before = key;
  }
  return true;
}

// The sort's numbers of the entries: the first ones the bits of a name's
// first 16 bytes above the entry's slot, the second ones the bits of those
// bytes that follow. The names are read once, in the order of
// the store; the two lists hold their first 16 bytes until the bits that
// no two names differ in are known. No third list keeps those bytes: its
// fresh pages would cost more than the sort.
struct NameItems {
  std::vector<uint64_t> first;   // in slot order: the highest bits that differ
  std::vector<uint64_t> second;  // second[slot]: the 64 bits after those of first
};

NameItems name_items(const ExportSlots& exports, int32_t count) {
  const auto n = static_cast<size_t>(count);
  NameItems items;
  items.first.reserve(n);
  items.second.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const NameStart start = name_start(*exports[i]);
    items.first.push_back(start.head);
    items.second.push_back(start.tail);
  }
  const uint64_t first_head = items.first.front();
  uint64_t differing = 0;
  for (const uint64_t head : items.first) differing |= head ^ first_head;
  const int drop = std::max(0, static_cast<int>(std::bit_width(differing)) - kPrefixBits);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t head = items.first[i];
    const uint64_t tail = items.second[i];
    // The 64 bits of the 16 bytes that follow the head's top 64 - drop.
    const uint64_t after_first = drop == 0 ? tail : (head << (64 - drop)) | (tail >> drop);
    items.first[i] = ((head >> drop) << kSlotBits) | i;
    items.second[i] = after_first;
  }
  return items;
}

// Calls order_run(run, run_end) for each run of two or more neighbours in
// [begin, end) whose keys, as key_of gives them, are equal.
template <typename Iterator, typename KeyOf, typename OrderRun>
void for_each_run_of_equal_keys(Iterator begin, Iterator end, KeyOf key_of, OrderRun order_run) {
  for (Iterator run = begin; run != end;) {
    const auto key = key_of(*run);
    const Iterator run_end = std::find_if(run + 1, end, [&](const auto& item) { return key_of(item) != key; });
    if (run_end - run > 1) order_run(run, run_end);
    run = run_end;
  }
}

// A member of a run of items that share their prefix, compared by the 64
// name bits after the prefix and then by its slot.
struct RunMember {
  uint64_t after_prefix = 0;
  size_t slot = 0;

  bool operator<(const RunMember& other) const {
    return after_prefix != other.after_prefix ? after_prefix < other.after_prefix : slot < other.slot;
  }
};

// Each run of items that share their prefix by the 64 bits of their names
// that follow it, and where those are equal too, by the entries' whole keys.
void order_equal_prefixes(std::vector<uint64_t>& items, const std::vector<uint64_t>& second,
                          const ExportSlots& exports) {
  // Names alike in their first 14 bytes or so: rare enough to be read from
  // the store.
  const auto by_whole_keys = [&exports](const RunMember& a, const RunMember& b) {
    return sorts_before(key_of_slot(exports, a.slot), key_of_slot(exports, b.slot), exports);
  };
  std::vector<RunMember> members;
  // Lambdas, not function pointers: a pointer is called through at every
  // item, which cost a millisecond at 32,766 names.
  const auto prefix = [](uint64_t item) { return prefix_of(item); };
  const auto after_prefix = [](const RunMember& member) { return member.after_prefix; };
  for_each_run_of_equal_keys(items.begin(), items.end(), prefix, [&](auto run, auto run_end) {
    members.clear();
    for (auto item = run; item != run_end; ++item) {
      const auto slot = static_cast<size_t>(slot_of(*item));
      members.push_back(RunMember{second[slot], slot});
    }
    std::sort(members.begin(), members.end());
    for_each_run_of_equal_keys(members.begin(), members.end(), after_prefix,
                               [&by_whole_keys](auto same, auto same_end) { std::sort(same, same_end, by_whole_keys); });
    const uint64_t shared = prefix_of(*run) << kSlotBits;
    for (const RunMember& member : members) *run++ = shared | member.slot;
  });
}

}  // namespace

void export_sort(ExportSlots& exports, int32_t count) {
  if (count < 2) return;
  if (names_in_order(exports, count)) return;
  // By the prefixes first, which tell nearly all names apart; then each run
  // that shares one by the rest, the slot last.
  NameItems items = name_items(exports, count);
  radix_sort_by(items.first, [](uint64_t item) { return item; }, ~kSlotMask);
  order_equal_prefixes(items.first, items.second, exports);
  move_entries_into_order(exports, items.first);
}

// Folding the case keeps a name's length, so only neighbours of equal
// length have their names read.
int32_t find_dupename(const ExportSlots& exports, int32_t count) {
  for (int32_t i = 0; i + 1 < count; ++i) {
    prefetch_dstname_ahead(exports, i + 1, count);
    const ExportEntry& entry = *exports[static_cast<size_t>(i)];
    const ExportEntry& next = *exports[static_cast<size_t>(i) + 1];
    if (entry.dstname_length == next.dstname_length &&
        equal_ignoring_ascii_case(entry.dstname, next.dstname, entry.dstname_length)) {
      return i;
    }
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
  // The keys are in slot order and the sort is stable: sorting by the
  // addresses alone leaves the slots of each address in order, without the
  // passes that the slot bits would cost.
  if (!std::is_sorted(keys.begin(), keys.end())) radix_sort_by(keys, [](uint64_t key) { return key; }, ~kSlotMask);
  const auto address_at = [&keys](size_t k) { return prefix_of(keys[k]); };
  int32_t lowest = -1;
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    const bool starts_shared_run = address_at(k) == address_at(k + 1) && (k == 0 || address_at(k - 1) != address_at(k));
    const int32_t index = slot_of(keys[k]);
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
