#include "pe/relocation_section.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "console.h"
#include "pe/add_section.h"
#include "pe/le_fields.h"
#include "relocation_list.h"

namespace dirsmith {

const char* const relocations_section_name = ".reloc";

namespace {

// The base relocation table, one block per 4 KiB page of the image, then
// an end block:
//   0x00000  -- page RVA, a multiple of 0x1000 (4 bytes)      0x00001000
//   0x00004  -- size of this block, header included (4 bytes) 0x0000000C
//   0x00008  -- entries, (type << 12) | (RVA - page), 2 each  0x3010
//   0x0000A  -- padding entry when the count is odd            0x0000
//   0x0000C  -- next block ... and last the end block, 8 zero bytes
constexpr uint32_t kBlockHeaderSize = 8;
constexpr uint32_t kEntrySize = 2;
constexpr uint32_t kEndBlockSize = 8;
constexpr uint32_t kPageMask = ~uint32_t{0xFFF};

uint32_t padding_size(int32_t entries) { return (entries & 1) != 0 ? kEntrySize : 0; }

uint32_t block_size(int32_t entries) {
  return kBlockHeaderSize + kEntrySize * static_cast<uint32_t>(entries) + padding_size(entries);
}

// Records [first, end) of the list on one page.
struct RelocationBlock {
  int32_t first = 0;
  int32_t end = 0;
  uint32_t page = 0;
};

// The one grouping loop of the table: walks the list in its order and opens
// a new block whenever a record's page differs from the open block's, then
// hands each block to `visit` until it returns false. The size and the
// writer both walk with it, so they cannot disagree. False when a record's
// segment selects no section; nothing has been visited for it.
template <typename Visit>
bool for_each_relocation_block(const PeFileInfo& peinfo, const SegmentRvas& segments, Visit&& visit) {
  const int32_t count = relocations_in_use(peinfo.relocations_count);
  RelocationBlock block;
  bool open = false;
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    if (!segments.has_section(entry.segment)) return false;
    const uint32_t page = segments.rva(entry) & kPageMask;
    if (open && page == block.page) continue;
    if (open) {
      block.end = i;
      if (!visit(block)) return true;
    }
    block = RelocationBlock{i, i, page};
    open = true;
  }
  if (open) {
    block.end = count;
    visit(block);
  }
  return true;
}

// Writes the header and the entries of `block` at `dest`; the padding entry
// and the size follow when the block is closed.
void encode_relocation_block(const PeFileInfo& peinfo, const SegmentRvas& segments, const RelocationBlock& block,
                             uint8_t* dest) {
  write_int32_le_buf(dest, block.page);
  uint8_t* word = dest + kBlockHeaderSize;
  for (int32_t i = block.first; i < block.end; ++i, word += kEntrySize) {
    const RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(i)];
    const uint32_t in_page = segments.rva(entry) - block.page;
    write_int16_le_buf(word, (static_cast<uint32_t>(entry.type & 15) << 12) | in_page);
  }
}

void print_too_small(const char* what, long placed) {
  std::printf("Section is too small to store %s %ld!\n", what, placed);
  print_hint("Resize or remove the relocation section to fix it.");
}

void print_section_located(const PeSectionInfo& section) {
  std::printf("Relocations section '%s' located at RAW %08lXh.\n", relocations_section_name,
              static_cast<unsigned long>(section.raw_addr));
  print_verbose_line("Section size is %ld bytes (%08lXh).", static_cast<long>(section.raw_size),
                     static_cast<unsigned long>(section.raw_size));
}

// The ".reloc" section (slot 0 never counts), or null with the message.
const PeSectionInfo* find_relocation_section(const PeFileInfo& peinfo) {
  const int slot = get_section_index(relocations_section_name, peinfo);
  if (slot > 0) return peinfo.sections[static_cast<size_t>(slot)].get();
  std::printf("Cannot locate entry '%s' in section headers!\n", relocations_section_name);
  print_hint("To fix the problem, create relocations section or rename it.");
  return nullptr;
}

// Places the blocks into `body` of `room` bytes. Every check comes before
// the bytes it guards, so nothing lands beyond `room`; the counts in the
// messages are the relocations placed before the one that did not fit.
class TableWriter {
 public:
  TableWriter(const PeFileInfo& peinfo, const SegmentRvas& segments, uint8_t* body, uint32_t room)
      : peinfo_(peinfo), segments_(segments), body_(body), room_(room) {}

  // Opening a block also closes the one before it: its padding, the new
  // header and the first entry must fit, then each further entry.
  bool place(const RelocationBlock& block) {
    if (!fits(pending_padding_ + kBlockHeaderSize + kEntrySize)) {
      print_too_small(opened_ ? "base of relocation" : "relocation", placed_);
      return false;
    }
    close_open_block();
    const int32_t entries = block.end - block.first;
    const uint32_t room_for_entries = (room_ - end_ - kBlockHeaderSize) / kEntrySize;
    if (room_for_entries < static_cast<uint32_t>(entries)) {
      print_too_small("relocation", placed_ + static_cast<long>(room_for_entries));
      return false;
    }
    encode_relocation_block(peinfo_, segments_, block, body_ + end_);
    header_ = end_;
    end_ += kBlockHeaderSize + kEntrySize * static_cast<uint32_t>(entries);
    pending_padding_ = padding_size(entries);
    placed_ += entries;
    opened_ = true;
    return true;
  }

  // Closes the last block and writes the end block.
  bool finish() {
    if (!fits(pending_padding_ + kEndBlockSize)) {
      print_too_small("base of relocation", placed_);
      return false;
    }
    close_open_block();
    std::fill_n(body_ + end_, kEndBlockSize, uint8_t{0});
    return true;
  }

  long placed() const { return placed_; }

 private:
  bool fits(uint32_t bytes) const { return end_ <= room_ && bytes <= room_ - end_; }

  void close_open_block() {
    if (!opened_) return;
    if (pending_padding_ != 0) write_int16_le_buf(body_ + end_, 0);
    end_ += pending_padding_;
    write_int32_le_buf(body_ + header_ + 4, end_ - header_);
    pending_padding_ = 0;
    opened_ = false;
  }

  const PeFileInfo& peinfo_;
  const SegmentRvas& segments_;
  uint8_t* body_;
  uint32_t room_;
  uint32_t end_ = 0;     // behind the last byte written
  uint32_t header_ = 0;  // the open block's header
  uint32_t pending_padding_ = 0;
  bool opened_ = false;
  long placed_ = 0;
};

// A body that lies on the headers or reaches beyond the file (a damaged
// section table) takes no table: writing it would destroy the headers or
// leave the image.
bool body_can_take_table(const FileImage& image, const PeSectionInfo& section, const PeFileInfo& peinfo) {
  if (section_body_inside_image(image, section, peinfo)) return true;
  std::printf("Relocations section '%s' overlaps the headers or lies outside the file!\n", relocations_section_name);
  print_hint("File is truncated or its section table is damaged.");
  return false;
}

// Data directory entry 5 covers exactly the blocks written, as linkers
// write it: the Windows loader walks the table by this size and cannot step
// over a block of size 0, so neither the end block, nor the zeros or old
// bytes behind it, may lie inside it. An entry that already says exactly
// that is left as it is.
Status point_directory_at_blocks(FileImage& image, const PeSectionInfo& section, uint32_t blocks_size,
                                 const PeFileInfo& peinfo) {
  if (pe_data_directory_holds(image, peinfo, kDirBaseRelocation, section.rva, blocks_size)) return 0;
  return set_pe_data_directory(image, peinfo, kDirBaseRelocation, section.rva, blocks_size);
}

void print_cut_block(uint64_t offset, const char* what) {
  std::printf("Relocation block at RAW %08lXh runs past the end of %s!\n", static_cast<unsigned long>(offset), what);
  print_hint("The relocation table is damaged; no .RMAP file is written from part of it.");
}

// The slot of get_rva_section_index for every address of a block, found
// once for the whole block when the answer is the same for all of them:
// when no section begins or ends inside the block's 4 KiB, each section
// holds either every address from `page` to page + 0xFFF or none. A block
// of a few hundred relocations then costs one lookup, not one each.
struct BlockSlot {
  bool same_for_all = false;
  int slot = -1;
};

BlockSlot slot_of_whole_block(uint32_t page, const PeFileInfo& peinfo) {
  constexpr uint32_t kLastInBlock = 0xFFF;
  for (int slot = 0; slot <= peinfo.sections_count && slot < MAX_SECTIONS_NUM; ++slot) {
    const PeSectionInfo* section = peinfo.sections[slot].get();
    if (section == nullptr) continue;
    // The distance of the block's addresses from the section's start, as
    // the lookup computes it, wrapping below the start.
    const uint32_t first = page - section->rva;
    if (first > UINT32_MAX - kLastInBlock) return {};  // wraps inside the block
    const bool holds_first = first < section->virt_size;
    if (holds_first != (first + kLastInBlock < section->virt_size)) return {};
    if (holds_first) return {true, slot};
  }
  return {true, -1};
}

// Appends the relocations of one block's entry words; ABSOLUTE words are
// padding, and an address outside every section is dropped.
Status read_block_entries(const uint8_t* words, uint32_t word_count, uint32_t page, PeFileInfo& peinfo) {
  const BlockSlot block_slot = slot_of_whole_block(page, peinfo);
  for (uint32_t w = 0; w < word_count; ++w) {
    const uint32_t word = read_int16_le_buf(words + kEntrySize * w);
    const uint32_t type = word >> 12;
    if (type == 0) continue;
    const uint32_t rva = page + (word & 0xFFF);
    const int slot = block_slot.same_for_all ? block_slot.slot : get_rva_section_index(rva, peinfo);
    if (slot < 0) {
      std::printf("Cannot find section containing RVA=0x%08lX.\n", static_cast<unsigned long>(rva));
      print_hint("The address is incorrect and have been skipped.");
      continue;
    }
    // Only a relocation that is kept counts: a full list followed by the
    // padding word of its last block is no list too long.
    if (peinfo.relocations_count >= MAX_RELOCATIONS) {
      std::printf("Cannot load more than %d relocations!\n", static_cast<int>(MAX_RELOCATIONS));
      print_hint("Increase MAX_RELOCATIONS and recompile Dirsmith to fix this.");
      return -3;
    }
    RelocationEntry& entry = peinfo.relocations[static_cast<size_t>(peinfo.relocations_count)];
    entry.segment = static_cast<uint16_t>(slot);
    entry.offset = rva - peinfo.sections[static_cast<size_t>(slot)]->rva;
    entry.type = static_cast<uint8_t>(type);
    ++peinfo.relocations_count;
  }
  return 0;
}

}  // namespace

uint32_t compute_pe_relocation_section_size(const PeFileInfo& peinfo) {
  uint32_t size = kEndBlockSize;
  const SegmentRvas segments = segment_rvas(peinfo);
  const bool whole = for_each_relocation_block(peinfo, segments, [&size](const RelocationBlock& block) {
    size += block_size(block.end - block.first);
    return true;
  });
  return whole ? size : 0;
}

namespace {

// The content update with or without the check of every record's section,
// which a caller that has just made it need not pay for again: it walks
// half a million records.
enum class SectionCheck { kCheck, kChecked };

Status update_relocation_section_content(FileImage& image, PeFileInfo& peinfo, SectionCheck check) {
  const PeSectionInfo* section = find_relocation_section(peinfo);
  if (section == nullptr) return -2;
  print_section_located(*section);
  const SegmentRvas segments = segment_rvas(peinfo);
  if (check == SectionCheck::kCheck &&
      !every_relocation_has_section(peinfo.relocations, relocations_in_use(peinfo.relocations_count), segments)) {
    return -2;
  }
  if (!body_can_take_table(image, *section, peinfo)) return -3;
  TableWriter writer(peinfo, segments, image.data() + section->raw_addr, section->raw_size);
  bool placed_all = true;
  for_each_relocation_block(peinfo, segments, [&](const RelocationBlock& block) {
    placed_all = writer.place(block);
    return placed_all;
  });
  if (!placed_all || !writer.finish()) return -3;
  std::printf("Placed %ld relocations in .DLL.\n", writer.placed());
  return 0;
}

}  // namespace

Status update_pe_relocation_section_content(FileImage& image, PeFileInfo& peinfo) {
  return update_relocation_section_content(image, peinfo, SectionCheck::kCheck);
}

Status create_or_update_relocation_section(FileImage& image, PeFileInfo& peinfo) {
  // Refused before the image is touched. The size is 0 only when a record
  // has no section; the check then names the record.
  const uint32_t needed = compute_pe_relocation_section_size(peinfo);
  if (needed == 0) {
    (void)every_relocation_has_section(peinfo.relocations, relocations_in_use(peinfo.relocations_count),
                                       segment_rvas(peinfo));
    return -2;
  }
  const uint32_t blocks_size = needed - kEndBlockSize;
  const int slot = get_section_index(relocations_section_name, peinfo);
  if (slot > 0) {
    const PeSectionInfo& section = *peinfo.sections[static_cast<size_t>(slot)];
    if (section.raw_size < needed) {
      std::printf("Relocation section '%s' has only %d bytes, but %d bytes are needed.\n", relocations_section_name,
                  static_cast<int>(section.raw_size), static_cast<int>(needed));
      print_hint("Section is too small. Remove some .RMAP entries,\n or delete the section to allow its re-creation.");
      return -2;
    }
    if (!body_can_take_table(image, section, peinfo)) return -3;
    const Status pointed = point_directory_at_blocks(image, section, blocks_size, peinfo);
    if (pointed != 0) return pointed;
  } else {
    // A new section's entry, too, covers the blocks alone.
    const Status status =
        create_pe_section(image, peinfo, relocations_section_name, needed, kDirBaseRelocation, blocks_size);
    if (status != 0) return status;
  }
  return update_relocation_section_content(image, peinfo, SectionCheck::kChecked);
}

// Walks the blocks from the start of the section body. A block header is
// read only while more than 8 bytes of the section remain; nothing is read
// beyond the section body or the file image.
Status read_relocations_section(const FileImage& image, PeFileInfo& peinfo) {
  peinfo.relocations_count = 0;
  const PeSectionInfo* section = find_relocation_section(peinfo);
  if (section == nullptr) return -2;
  print_section_located(*section);
  const uint64_t section_end = uint64_t{section->raw_addr} + section->raw_size;
  const uint64_t image_end = image.length > 0 ? static_cast<uint64_t>(image.length) : 0;
  for (uint64_t pos = section->raw_addr; section_end - pos > kBlockHeaderSize;) {
    if (pos + kBlockHeaderSize > image_end) {
      print_cut_block(pos, "the file");
      return -3;
    }
    const uint32_t page = read_int32_le_buf(image.data() + pos);
    const uint32_t size = read_int32_le_buf(image.data() + pos + 4);
    if (size == 0) break;
    if (static_cast<int32_t>(size) < 10) {
      std::printf("Invalid relocations base size, %ld!\n", static_cast<long>(static_cast<int32_t>(size)));
      break;
    }
    // An odd last byte counts as a whole word, so the words may reach one
    // byte past the block's size.
    const uint32_t word_count = (size - kBlockHeaderSize + 1) / kEntrySize;
    const uint64_t words_end = pos + kBlockHeaderSize + uint64_t{kEntrySize} * word_count;
    if (words_end > section_end) {
      print_cut_block(pos, "its section");
      return -3;
    }
    if (words_end > image_end) {
      print_cut_block(pos, "the file");
      return -3;
    }
    const Status status = read_block_entries(image.data() + pos + kBlockHeaderSize, word_count, page, peinfo);
    if (status != 0) return status;
    pos += size;
  }
  print_verbose_line("Got %ld relocations from .DLL file.", static_cast<long>(peinfo.relocations_count));
  return 0;
}

}  // namespace dirsmith
