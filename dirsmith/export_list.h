#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "segment_rvas.h"

namespace dirsmith {

// Room for exports; the .MAP reader accepts MAX_EXPORTS - 1 entries.
inline constexpr int32_t MAX_EXPORTS = 32767;

// One export: where the symbol lives and under which name it is exported.
// The names are texts of the list's name store (ExportSlots::names), set
// with set_export_srcname and set_export_dstname (or texts that outlive the
// list, see use_export_name_in_place): an entry is a few bytes
// rather than two name buffers of 256 bytes each, since the fresh memory of
// 32,766 such buffers would cost more than everything else in reading a
// .MAP file. Entries may share a text; no text is changed once kept.
// Each name's length is kept beside it (in what would be padding), so that
// the walks over the sorted list, whose names lie in the store in the order
// of the file and so all over it, read a name only where its bytes are
// needed.
struct ExportEntry {
  uint16_t segment = 0;        // section slot, see segment_rvas.h
  uint8_t srcname_length = 0;  // strlen(srcname)
  uint8_t dstname_length = 0;  // strlen(dstname)
  uint32_t offset = 0;       // offset of the symbol inside that section
  uint32_t name_rva = 0;     // where the export section holds dstname
  const char* srcname = "";  // symbol name as read, at most 255 characters
  const char* dstname = "";  // exported name with the prefix, at most 254
};

// Releases the entry store of a list (a block of allocate_large_block).
struct ExportStoreDeleter {
  void operator()(ExportEntry* store) const;
};

// The texts of a list's names, back to back in blocks that never move, so
// that what an entry points at stays put while the list grows.
class ExportNameStore {
 public:
  // A copy of the `length` bytes at `text`, NUL behind. Out of memory:
  // "Memory allocation error!" and the process aborts.
  const char* keep(const char* text, size_t length);
  // Forgets every text; the first block is kept for the next list.
  void clear();
  // Room to keep texts in before any block: `size` bytes at `room`, owned
  // by the caller and kept as long as the store is used.
  void lend_room(char* room, size_t size);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;  // bytes taken in the last block
  char* room_ = nullptr;
  size_t room_size_ = 0;
  size_t room_used_ = 0;
};

// The export list: slots 0 .. exports_count - 1 are in use. A slot inside
// the count is null only after the export section dropped a name that did
// not fit.
//
// The entries live in one store that the list owns, the entry of slot i at
// place i of the store: one allocation instead of one per entry, one release
// at the end, and the entries lie in memory in slot order, so that every
// walk over the list (the export section, the .DEF file) reads memory front
// to back. The store is taken on the first new_export_entry; its pages are
// touched only as far as entries are made.
struct ExportSlots {
  std::array<ExportEntry*, MAX_EXPORTS> slots{};
  std::unique_ptr<ExportEntry[], ExportStoreDeleter> store;  // MAX_EXPORTS places
  int32_t reach = 0;  // no slot from here on has held an entry
  ExportNameStore names;

  ExportEntry*& operator[](size_t slot) { return slots[slot]; }
  ExportEntry* operator[](size_t slot) const { return slots[slot]; }
  auto begin() { return slots.begin(); }
  auto end() { return slots.end(); }
  auto begin() const { return slots.begin(); }
  auto end() const { return slots.end(); }
};

// How many slots ahead of the one it works on a walk over the sorted list
// asks for a name: enough for a load from memory to arrive in the time the
// walk takes for that many entries.
inline constexpr int32_t kNamePrefetchDistance = 16;

// Asks the processor to start loading the cache line at `address`; does
// nothing where the compiler offers no prefetch.
inline void prefetch_memory(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Asks for the dstname of the entry kNamePrefetchDistance slots after
// `slot`, if that is below `count` and holds one. After the sort the names
// of neighbouring slots lie anywhere in the name store, and a walk that
// waits for each in turn spends most of its time waiting. Both ends of the
// name are asked for, as a name may cross a cache line.
inline void prefetch_dstname_ahead(const ExportSlots& exports, int32_t slot, int32_t count) {
  const int32_t ahead = slot + kNamePrefetchDistance;
  if (ahead >= count) return;
  const ExportEntry* entry = exports[static_cast<size_t>(ahead)];
  if (entry == nullptr) return;
  prefetch_memory(entry->dstname);
  prefetch_memory(entry->dstname + entry->dstname_length);
}

// Puts a new entry into `slot` (0 .. MAX_EXPORTS - 1) and returns it:
// segment, offset and name_rva 0, both names empty. The entry that the slot
// held before, if any, is replaced. Out of memory: "Memory allocation
// error!" and the process aborts.
ExportEntry* new_export_entry(ExportSlots& exports, int32_t slot);

// Gives `entry` of `exports` a copy of the `length` characters at `name`
// (none of them a NUL) as its srcname (cut at 255) or its dstname (cut at
// 254), and sets the name's length.
void set_export_srcname(ExportSlots& exports, ExportEntry& entry, const char* name, size_t length);
void set_export_dstname(ExportSlots& exports, ExportEntry& entry, const char* name, size_t length);
// Both names from NUL-terminated texts, each cut at its limit.
void set_export_names(ExportSlots& exports, ExportEntry& entry, const char* srcname, const char* dstname);
// Makes the srcname, of at most 254 characters, the dstname too: the
// entries share its text.
void share_srcname_as_dstname(ExportEntry& entry);
// Gives `entry` the `length` characters at `name` (at most 254, none of
// them a NUL, a NUL behind them) as both its names, without a copy in the
// store: for a text that stays in place as long as the list, as the names
// in the image that extract mode reads do.
void use_export_name_in_place(ExportEntry& entry, const char* name, size_t length);

// A hint that a list of about `entries` exports is about to be read. A long
// list takes the store of its entries and, behind it, room for its names
// in one block of large pages: the fresh memory of 32,766 entries and their
// names costs one large page rather than 400 small ones. A short list takes
// its memory as its entries come, since a large page costs more than the
// few small pages it needs. Only a hint: nothing fails.
void expect_export_entries(ExportSlots& exports, size_t entries);

// Sets every slot to null; the store is kept for the next list, the names
// are forgotten. Only the slots that new_export_entry has reached are
// written: a list that lives in static memory keeps the rest of its 256 KiB
// of slots untouched.
void clear_export_slots(ExportSlots& exports);

// The operations below expect every slot 0 .. count - 1 to hold an entry,
// as the .MAP reader leaves them.

// Sets the dstname of every entry from its srcname and the prefix (without
// a prefix, a srcname of at most 254 characters is its own dstname).
void export_fill_dstnames(ExportSlots& exports, int32_t count, const char* prefix);

// Writes `srcname` with `prefix` put in into `dest` (256 bytes) and returns
// `dest`. A lead of '?' or '@' stays in front of the prefix, so that a
// decorated name keeps its decoration: with "my_", "?Run@@YAXXZ" gives
// "?my_Run@@YAXXZ" and "@Run@8" gives "@my_Run@8". The lead is the first two
// characters when the second is '?' or '@', else the first when it is one
// of them. At most 254 characters are kept.
char* get_name_with_prefix(char* dest, const char* srcname, const char* prefix);

// Sorts the entries by dstname, bytes compared unsigned (strcmp order);
// stable, so equal names keep their order from the file. The entries'
// contents move between the slots' entries (the names as they are, by
// their texts); each slot keeps its entry object, so that the list stays
// in memory in slot order.
void export_sort(ExportSlots& exports, int32_t count);

// The first i whose dstname equals that of entry i + 1 ignoring ASCII case;
// -1 if none. Meant for the sorted list.
int32_t find_dupename(const ExportSlots& exports, int32_t count);

// The lowest index whose entry has the segment and offset of another
// entry; -1 if none.
int32_t find_dupeoffs(const ExportSlots& exports, int32_t count);

// True when every used slot 0 .. count - 1 names a segment that selects a
// section (null slots are skipped). Else prints which entry does not and
// returns false: the users of the list refuse it rather than read through
// the empty slot.
bool every_export_has_section(const ExportSlots& exports, int32_t count, const SegmentRvas& segments);

}  // namespace dirsmith
