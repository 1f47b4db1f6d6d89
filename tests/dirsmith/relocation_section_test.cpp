/*
 * Tests the code that sizes, writes, creates and reads the base relocation table of a PE image.
 * The tests build small PE files in memory, load them with their parsed headers and a relocation
 * list, run an operation and compare its status, captured output and bytes with exact values. The
 * list in `peinfo` serves both directions: the writer takes its records from there and the reader
 * replaces them. In the usual layout .text takes 0x2000 raw bytes and .data 0x200, which puts
 * .reloc at RAW 0x2600.
 */
#include "pe/relocation_section.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "capture_output.h"
#include "loaded_pe.h"
#include "objdump_relocations.h"
#include "pe_builder.h"
#include "rmap_file.h"
#include "run_flags.h"
#include "run_program.h"
#include "test_files.h"

namespace {

using dirsmith::FileImage;
using dirsmith::PeFileInfo;
using dirsmith::Status;
using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::Captured;
using testing_support::le32;
using testing_support::load_pe;
using testing_support::LoadedPe;
using testing_support::PeBuilder;
using testing_support::ScopedFlag;

// segment, offset, type
using Record = std::tuple<uint16_t, uint32_t, uint8_t>;

// The type fills the upper four bits of an entry word and the page offset the lower twelve, so
// type 3 at offset 0x10 appears in the tables below as 0x3010.
constexpr uint8_t HIGHLOW = 3;

// .text covers RVAs 0x1000..0x2FFF, .data 0x3000..0x30FF; a .reloc section
// of `reloc_raw` bytes (none when 0) comes last, its body filled with 0xCC
// so that untouched bytes show.
PeBuilder two_sections_and_reloc(uint32_t reloc_raw) {
  PeBuilder pe;
  pe.add_section(".text", 0x2000, 0x2000);
  // The raw sizes of these two sections put the next body at RAW 0x2600, and the virtual range
  // ending at 0x3100 puts the next section at RVA 0x4000. Literals throughout the tests depend on
  // both.
  pe.add_section(".data", 0x100, 0x200);
  if (reloc_raw != 0) {
    auto& reloc = pe.add_section(".reloc", reloc_raw, reloc_raw, Bytes(reloc_raw, 0xCC));
    pe.data_dirs[5] = {reloc.rva, reloc.virt_size};
  }
  return pe;
}

// `file` with its headers read and `records` as its relocation list.
LoadedPe load(const Bytes& file, const std::vector<Record>& records = {}) {
  // Fills the list directly instead of reading it from the image, so a test can hold records that
  // are unsorted or name no section. The count alone says how many entries are in use.
  LoadedPe loaded = load_pe(file);
  loaded.peinfo->relocations_count = static_cast<int32_t>(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    auto& e = loaded.peinfo->relocations[i];
    std::tie(e.segment, e.offset, e.type) = records[i];
  }
  return loaded;
}

// The three operations on the relocation section, each with its output.
Captured<Status> update_relocations(LoadedPe& loaded) {
  return capture_output([&] { return dirsmith::update_pe_relocation_section_content(loaded.image, *loaded.peinfo); });
}

Captured<Status> create_relocations(LoadedPe& loaded) {
  return capture_output([&] { return dirsmith::create_or_update_relocation_section(loaded.image, *loaded.peinfo); });
}

// Replaces the relocation list with what the table in the image holds; on a failure inside the
// table, the records read before it stay in the list.
Captured<Status> read_relocations(LoadedPe& loaded) {
  return capture_output([&] { return dirsmith::read_relocations_section(loaded.image, *loaded.peinfo); });
}

std::vector<Record> records_of(const PeFileInfo& peinfo) {
  std::vector<Record> records;
  for (int32_t i = 0; i < peinfo.relocations_count; ++i) {
    const auto& e = peinfo.relocations[static_cast<size_t>(i)];
    records.emplace_back(e.segment, e.offset, e.type);
  }
  return records;
}

// One block as the table holds it; `size` is given as the test expects it,
// entries include any padding word.
Bytes block(uint32_t page, uint32_t size, const std::vector<uint16_t>& entries) {
  // The size isn't worked out from the entries, which lets the reading tests state ones such as 8,
  // 11 or 0xFFFFFFFC. Page 0x1000, size 12 and entries {0x3010, 0} give 00 10 00 00 0C 00 00 00 10
  // 30 00 00.
  Bytes bytes(8, 0);
  testing_support::put_le32(bytes, 0, page);
  testing_support::put_le32(bytes, 4, size);
  for (uint16_t entry : entries) {
    bytes.push_back(static_cast<uint8_t>(entry));
    bytes.push_back(static_cast<uint8_t>(entry >> 8));
  }
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A block with page 0 and size 0 ends the table. It takes 8 bytes of the section but isn't counted
// in the size that data directory 5 gets.
const Bytes kEndBlock(8, 0);

Bytes slice(const FileImage& image, uint32_t offset, size_t size) {
  return Bytes(image.bytes.begin() + offset, image.bytes.begin() + offset + static_cast<ptrdiff_t>(size));
}

struct SizeCase {
  const char* what;
  std::vector<Record> records;
  uint32_t size;
};

TEST(ComputeRelocationSectionSize, CountsBlocksPaddingAndEndBlock) {
  // A block takes an 8-byte header and 2 bytes per relocation, rounded up to a multiple of 4, and
  // the end block adds 8. One relocation gives 8 + 2 + 2 + 8 = 20, three on a page give 8 + 6 + 2
  // + 8 = 24. A change of page from one record to the next opens a block, so pages 0x1000, 0x3000,
  // 0x1000 give 3 * 12 + 8 = 44.
  const std::vector<SizeCase> cases = {
      {"empty list: the end block", {}, 8},
      {"one relocation", {{1, 0x10, HIGHLOW}}, 20},
      {"two on one page, no padding", {{1, 0x10, HIGHLOW}, {1, 0x20, HIGHLOW}}, 20},
      {"three on one page, padded", {{1, 0x10, HIGHLOW}, {1, 0x20, HIGHLOW}, {1, 0x30, HIGHLOW}}, 24},
      {"0x1FFE and 0x2000 are two pages", {{1, 0xFFE, HIGHLOW}, {1, 0x1000, HIGHLOW}}, 32},
      {"equal records both count", {{1, 0x10, HIGHLOW}, {1, 0x10, HIGHLOW}}, 20},
      {"a page met again later opens another block",
       {{1, 0x10, HIGHLOW}, {2, 0x10, HIGHLOW}, {1, 0x20, HIGHLOW}}, 44},
      {"segment 0042 is slot 2", {{0x42, 0x10, HIGHLOW}, {2, 0x20, HIGHLOW}}, 20},
      {"a segment without section gives no size", {{1, 0x10, HIGHLOW}, {3, 0x10, HIGHLOW}}, 0},
  };
  for (const auto& c : cases) {
    // Built without .reloc, because the size depends on the list and the section RVAs alone. Slot
    // 3 is therefore free, which the case of a segment without section relies on.
    const auto loaded = load(two_sections_and_reloc(0).build(), c.records);
    EXPECT_EQ(dirsmith::compute_pe_relocation_section_size(*loaded.peinfo), c.size) << c.what;
  }
}

struct WriteCase {
  const char* what;
  std::vector<Record> records;
  Bytes table;
};

TEST(UpdateRelocationSection, WritesBlocksAndEndBlockLeavingTheRestOfTheSection) {
  // The page is the record's RVA with its low twelve bits cleared; the entry is the type shifted
  // left by 12, plus those bits. Segment 1, offset 0xFFE, type 3 is RVA 0x1FFE, so page 0x1000 and
  // word 0x3FFE. Offset 0x1000 with type 10 is RVA 0x2000, so page 0x2000 and word 0xA000. An odd
  // number of entries gets a zero word, which the block's size includes.
  const std::vector<WriteCase> cases = {
      {"empty list", {}, kEndBlock},
      {"one HIGHLOW at 0x1010", {{1, 0x10, HIGHLOW}},
       {0x00, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10, 0x30, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"two on one page", {{1, 0x10, HIGHLOW}, {1, 0x24, 2}}, concat({block(0x1000, 12, {0x3010, 0x2024}), kEndBlock})},
      {"three on one page", {{1, 0x10, HIGHLOW}, {1, 0x24, 2}, {1, 0xFFF, 1}},
       concat({block(0x1000, 16, {0x3010, 0x2024, 0x1FFF, 0}), kEndBlock})},
      {"0x1FFE and 0x2000", {{1, 0xFFE, HIGHLOW}, {1, 0x1000, 10}},
       concat({block(0x1000, 12, {0x3FFE, 0}), block(0x2000, 12, {0xA000, 0}), kEndBlock})},
      {"ABSOLUTE is written as any other type", {{2, 0x44, 0}, {2, 0x48, 0}},
       concat({block(0x3000, 12, {0x0044, 0x0048}), kEndBlock})},
      {"list order decides the blocks", {{2, 0x8, HIGHLOW}, {1, 0x8, HIGHLOW}, {1, 0xC, HIGHLOW}},
       concat({block(0x3000, 12, {0x3008, 0}), block(0x1000, 12, {0x3008, 0x300C}), kEndBlock})},
  };
  for (const auto& c : cases) {
    auto loaded = load(two_sections_and_reloc(0x200).build(), c.records);
    const auto [status, out, err] = update_relocations(loaded);
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(out, "Relocations section '.reloc' located at RAW 00002600h.\nPlaced " +
                       std::to_string(c.records.size()) + " relocations in .DLL.\n")
        << c.what;
    // Extending the table with the 0xCC filler to the whole section checks both the bytes written
    // and that nothing behind the end block was touched.
    Bytes expected = c.table;
    expected.resize(0x200, 0xCC);
    EXPECT_EQ(slice(loaded.image, 0x2600, 0x200), expected) << c.what;
  }
}

TEST(UpdateRelocationSection, VerboseModeAddsTheSectionSize) {
  auto loaded = load(two_sections_and_reloc(0x200).build(), {{1, 0x10, HIGHLOW}});
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto out = update_relocations(loaded).out;
  EXPECT_EQ(out,
            "Relocations section '.reloc' located at RAW 00002600h.\n"
            "Section size is 512 bytes (00000200h).\n"
            "Placed 1 relocations in .DLL.\n");
}

// `raw_size` is the limit the writer must obey. The message numbers the record at which room ran
// out; for the end block that is the number of records, so an empty list reports relocation 0.
struct FitCase {
  const char* what;
  std::vector<Record> records;
  uint32_t raw_size;
  std::string message;  // empty: the table fits
};

// The section's raw_size is cut down in the record, so that the same file
// serves every size; bytes beyond it show what was written.
TEST(UpdateRelocationSection, NeverWritesBeyondTheSectionSize) {
  const std::vector<Record> one = {{1, 0x10, HIGHLOW}};
  const std::vector<Record> two = {{1, 0x10, HIGHLOW}, {1, 0x20, HIGHLOW}};
  const std::vector<Record> pages = {{1, 0xFFE, HIGHLOW}, {1, 0x1000, HIGHLOW}};
  // With one relocation the header ends at byte 8, the entry at 10, the padding at 12 and the end
  // block at 20. So 9 bytes fail at the entry, while 10 and 19 fail behind it and are reported as
  // the base of relocation 1. With two on one page the second entry ends at 12, one byte more than
  // 11. Two pages need 12 + 12 + 8 = 32 bytes.
  const std::vector<FitCase> cases = {
      {"empty list, exactly the end block", {}, 8, ""},
      {"empty list, one byte less", {}, 7, "Section is too small to store base of relocation 0!\n"},
      {"one relocation, exactly", one, 20, ""},
      {"one relocation, one byte less", one, 19, "Section is too small to store base of relocation 1!\n"},
      {"room for the header only", one, 9, "Section is too small to store relocation 0!\n"},
      {"room for header and entry, not the padding", one, 10,
       "Section is too small to store base of relocation 1!\n"},
      {"second entry of a block", two, 11, "Section is too small to store relocation 1!\n"},
      {"two entries, exactly", two, 20, ""},
      {"second block's header", pages, 21, "Section is too small to store base of relocation 1!\n"},
      {"end block after two blocks", pages, 31, "Section is too small to store base of relocation 2!\n"},
      {"two blocks, exactly", pages, 32, ""},
  };
  for (const auto& c : cases) {
    auto loaded = load(two_sections_and_reloc(0x200).build(), c.records);
    // `peinfo->sections` is indexed by segment number, so .reloc, the third section, is slot 3.
    // The builder's own list counts from 0 and has it at index 2.
    loaded.peinfo->sections[3]->raw_size = c.raw_size;
    const auto [status, out, err] = update_relocations(loaded);
    const std::string located = "Relocations section '.reloc' located at RAW 00002600h.\n";
    if (c.message.empty()) {
      EXPECT_EQ(status, 0) << c.what;
      EXPECT_EQ(out, located + "Placed " + std::to_string(c.records.size()) + " relocations in .DLL.\n") << c.what;
    } else {
      // The section was found before room ran out, so the line with its location is already
      // printed. Bytes within raw_size may have been written by then; this test doesn't check
      // them.
      EXPECT_EQ(status, -3) << c.what;
      EXPECT_EQ(out, located + c.message) << c.what;
    }
    const Bytes beyond = slice(loaded.image, 0x2600 + c.raw_size, 0x200 - c.raw_size);
    EXPECT_EQ(beyond, Bytes(beyond.size(), 0xCC)) << c.what;
  }
}

TEST(UpdateRelocationSection, TooSmallInVerboseModeAddsTheHint) {
  auto loaded = load(two_sections_and_reloc(0x200).build(), {{1, 0x10, HIGHLOW}, {1, 0x20, HIGHLOW}});
  loaded.peinfo->sections[3]->raw_size = 11;
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto out = update_relocations(loaded).out;
  EXPECT_EQ(out,
            "Relocations section '.reloc' located at RAW 00002600h.\n"
            "Section size is 11 bytes (0000000Bh).\n"
            "Section is too small to store relocation 1!\n"
            "Resize or remove the relocation section to fix it.\n");
}

TEST(UpdateRelocationSection, RefusesMissingSectionAndEmptySlot) {
  {
    auto loaded = load(two_sections_and_reloc(0).build(), {{1, 0x10, HIGHLOW}});
    ScopedFlag verbose(dirsmith::verbose, 1);
    const auto [status, out, err] = update_relocations(loaded);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(out,
              "Cannot locate entry '.reloc' in section headers!\n"
              "To fix the problem, create relocations section or rename it.\n");
  }
  {
    // Segment 0x44 means slot 4 here, one more than the three sections. The first record is good,
    // yet the image must stay unchanged, so the list has to be checked in full before the first
    // byte is written.
    auto loaded = load(two_sections_and_reloc(0x200).build(), {{1, 0x10, HIGHLOW}, {0x44, 0x10, HIGHLOW}});
    const Bytes before = loaded.image.bytes;
    const auto [status, out, err] = update_relocations(loaded);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(out,
              "Relocations section '.reloc' located at RAW 00002600h.\n"
              "Relocation entry 1 names segment 0044, but the file has only 3 sections!\n");
    EXPECT_EQ(loaded.image.bytes, before);
  }
}

// A damaged section table may put the body on the headers or past the end
// of the file: no table is written there, reused or not.
TEST(UpdateRelocationSection, RefusesABodyOnTheHeadersOrPastTheFile) {
  Bytes cut = two_sections_and_reloc(0x200).build();
  cut.pop_back();
  const PeBuilder pe = two_sections_and_reloc(0x200);
  Bytes on_headers = pe.build();
  // Index 2 is .reloc in the builder's numbering. A raw pointer of 0 puts its body on the DOS and
  // PE headers, which a written table would overwrite.
  testing_support::put_le32(on_headers, pe.section_header_offset(2) + 20, 0);  // PointerToRawData
  const std::vector<std::pair<Bytes, const char*>> files = {{cut, "00002600"}, {on_headers, "00000000"}};
  for (const auto& [file, raw] : files) {
    for (const bool through_create : {false, true}) {
      auto loaded = load(file, {{1, 0x10, HIGHLOW}});
      const Bytes before = loaded.image.bytes;
      ScopedFlag verbose(dirsmith::verbose, 1);
      const auto [status, out, err] = through_create ? create_relocations(loaded) : update_relocations(loaded);
      EXPECT_EQ(status, -3) << raw;
      const std::string located = std::string("Relocations section '.reloc' located at RAW ") + raw + "h.\n"
                                  "Section size is 512 bytes (00000200h).\n";
      // Creating refuses before the step that prints the location and size, while the update has
      // printed both by then.
      EXPECT_EQ(out, (through_create ? "" : located) +
                         "Relocations section '.reloc' overlaps the headers or lies outside the file!\n"
                         "File is truncated or its section table is damaged.\n")
          << raw;
      EXPECT_EQ(loaded.image.bytes, before) << raw;
    }
  }
}

TEST(CreateOrUpdateRelocationSection, CreatesTheSectionBehindTheLastOne) {
  PeBuilder pe = two_sections_and_reloc(0);
  const Bytes file = pe.build();
  auto loaded = load(file, {{1, 0x10, HIGHLOW}});
  const auto [status, out, err] = create_relocations(loaded);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, "Relocations section '.reloc' located at RAW 00002600h.\nPlaced 1 relocations in .DLL.\n");
  const auto& image = loaded.image;
  ASSERT_EQ(image.length, static_cast<int32_t>(file.size()) + 0x200);
  const Bytes written(image.bytes.begin(), image.bytes.begin() + image.length);
  // The PE signature lies at 0x80 in the built file, and NumberOfSections follows its 4 bytes and
  // the 2-byte Machine field. The data directories begin 0x78 bytes after the signature's start
  // with 8 bytes each, so entry 5 is at 0x80 + 0x78 + 40 = 0x120.
  EXPECT_EQ(testing_support::le16(written, 0x86), 3u);  // NumberOfSections
  const uint32_t header = pe.section_header_offset(2);
  // The name field is 8 bytes, filled up with zeros. The explicit length keeps the zeros in the
  // comparison; without it the string would end at the first one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&written[header]), 8), std::string(".reloc\0\0", 8));
  EXPECT_EQ(le32(written, header + 8), 0x1000u);   // VirtualSize
  EXPECT_EQ(le32(written, header + 12), 0x4000u);  // VirtualAddress
  EXPECT_EQ(le32(written, header + 16), 0x200u);   // SizeOfRawData: 20 bytes rounded to FileAlignment
  EXPECT_EQ(le32(written, header + 20), 0x2600u);  // PointerToRawData
  EXPECT_EQ(le32(written, 0x80 + 0x78 + 5 * 8), 0x4000u);  // data directory 5: RVA
  EXPECT_EQ(le32(written, 0x80 + 0x78 + 5 * 8 + 4), 12u);  // the block, not the end block
  Bytes body = concat({block(0x1000, 12, {0x3010, 0}), kEndBlock});
  // The unused rest of a new section is zero, unlike that of a reused one, where the old bytes
  // stay.
  body.resize(0x200, 0);
  EXPECT_EQ(slice(image, 0x2600, 0x200), body);
}

TEST(CreateOrUpdateRelocationSection, ReusesASectionThatFitsExactlyAndKeepsItsBytesBeyond) {
  PeBuilder pe = two_sections_and_reloc(20);
  const Bytes file = pe.build();
  auto loaded = load(file, {{1, 0x10, HIGHLOW}});
  const Status status = create_relocations(loaded).result;
  ASSERT_EQ(status, 0);
  // Starting from the whole file means that a change to the section count, a section header or
  // another directory entry would fail the test too.
  Bytes expected = file;
  const Bytes table = concat({block(0x1000, 12, {0x3010, 0}), kEndBlock});
  std::copy(table.begin(), table.end(), expected.begin() + 0x2600);
  // The header stays; data directory entry 5 (rva 0x4000, size 20) now
  // ends with the last block, before the end block.
  testing_support::put_le32(expected, 0x80 + 0x78 + 5 * 8 + 4, 12);
  EXPECT_EQ(Bytes(loaded.image.bytes.begin(), loaded.image.bytes.begin() + loaded.image.length), expected);
}

TEST(CreateOrUpdateRelocationSection, ReusedSectionKeepsOldBytesBehindTheNewEndBlock) {
  auto loaded = load(two_sections_and_reloc(0x200).build(), {{1, 0x10, HIGHLOW}});
  EXPECT_EQ(create_relocations(loaded).result, 0);
  Bytes body = concat({block(0x1000, 12, {0x3010, 0}), kEndBlock});
  body.resize(0x200, 0xCC);
  EXPECT_EQ(slice(loaded.image, 0x2600, 0x200), body);
  EXPECT_EQ(le32(loaded.image.bytes, 0x80 + 0x78 + 40 + 4), 12u);
}

TEST(CreateOrUpdateRelocationSection, RefusesASectionOneByteTooSmallLeavingTheImage) {
  // One relocation needs 20 bytes. Creating measures the table before it writes and returns -2
  // with the image unchanged, whereas the update runs out of room on the way and returns -3.
  auto loaded = load(two_sections_and_reloc(19).build(), {{1, 0x10, HIGHLOW}});
  const Bytes before = loaded.image.bytes;
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto [status, out, err] = create_relocations(loaded);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(out,
            "Relocation section '.reloc' has only 19 bytes, but 20 bytes are needed.\n"
            "Section is too small. Remove some .RMAP entries,\n or delete the section to allow its re-creation.\n");
  EXPECT_EQ(loaded.image.bytes, before);
}

TEST(CreateOrUpdateRelocationSection, RefusesARecordWithoutSectionBeforeTouchingTheImage) {
  auto loaded = load(two_sections_and_reloc(0).build(), {{1, 0x10, HIGHLOW}, {5, 0x10, HIGHLOW}});
  const Bytes before = loaded.image.bytes;
  const auto [status, out, err] = create_relocations(loaded);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(out, "Relocation entry 1 names segment 0005, but the file has only 2 sections!\n");
  EXPECT_EQ(loaded.image.bytes, before);
  // No section was added either: the records are checked before the headers change.
  EXPECT_EQ(loaded.peinfo->sections_count, 2);
}

// The loader walks the table by the entry's size: a shorter entry hides
// blocks, a longer one makes it step onto the end block or old bytes. So a
// reused section's entry is made to cover exactly the blocks written.
TEST(CreateOrUpdateRelocationSection, ReusedSectionDirectoryEntryCoversExactlyTheBlocks) {
  struct Case {
    const char* what;
    std::pair<uint32_t, uint32_t> entry;
    std::pair<uint32_t, uint32_t> after;
  };
  // The two records lie on pages 0x1000 and 0x2000, one 12-byte block each. The entry must end up
  // as 0x4000, the RVA of .reloc, and 12 + 12 = 24. With its end block the table takes 32 bytes,
  // so even a size of 32 is cut.
  const std::vector<Case> cases = {
      {"entry covering the section", {0x4000, 0x200}, {0x4000, 24}},
      {"entry covering the table with its end block", {0x4000, 32}, {0x4000, 24}},
      {"entry covering exactly the blocks", {0x4000, 24}, {0x4000, 24}},
      {"entry shorter than the blocks", {0x4000, 0x10}, {0x4000, 24}},
      {"empty entry", {0, 0}, {0x4000, 24}},
      {"entry pointing elsewhere", {0x3000, 0x100}, {0x4000, 24}},
  };
  for (const auto& c : cases) {
    PeBuilder pe = two_sections_and_reloc(0x200);
    pe.data_dirs[5] = c.entry;
    auto loaded = load(pe.build(), {{1, 0x10, HIGHLOW}, {1, 0x1000, HIGHLOW}});
    EXPECT_EQ(create_relocations(loaded).result, 0);
    const uint32_t entry = 0x80 + 0x78 + 5 * 8;
    EXPECT_EQ(le32(loaded.image.bytes, entry), c.after.first) << c.what;
    EXPECT_EQ(le32(loaded.image.bytes, entry + 4), c.after.second) << c.what;
  }
}

TEST(CreateOrUpdateRelocationSection, ReusedSectionWithoutDirectoryEntryFiveIsRefused) {
  PeBuilder pe = two_sections_and_reloc(0x200);
  // Leaves entries 0 to 4, so there is no place to record where the table lies and how long it is.
  // The call refuses although the section itself has room.
  pe.data_dir_count = 5;
  auto loaded = load(pe.build(), {{1, 0x10, HIGHLOW}});
  const auto [status, out, err] = create_relocations(loaded);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(out, "The PE file data directory doesn't have entry no 5!\n");
}

struct ReadCase {
  const char* what;
  Bytes table;  // from the start of a 0x200-byte .reloc body; the rest zero
  Status status;
  std::vector<Record> records;
  std::string messages;  // behind the "located" line
};

TEST(ReadRelocationsSection, FollowsTheBlockRules) {
  // An entry's RVA is the block's page plus its low twelve bits, and the section holding it gives
  // segment and offset: 0x2FF0 + 0x10 is 0x3000, segment 2, offset 0. In the odd-size case 11 - 8
  // = 3 bytes count as two words. The second joins 0x20 with 0x30, the low byte of the next page
  // 0x1030, to 0x3020, and the next block still starts at byte 11, where 0x1030 + 4 gives offset
  // 0x34.
  const std::vector<ReadCase> cases = {
      {"empty table", kEndBlock, 0, {}, ""},
      {"padding and ABSOLUTE words give no records",
       concat({block(0x1000, 16, {0x3010, 0x0020, 0x2FFF, 0}), block(0x3000, 10, {0xA0FF}), kEndBlock}),
       0, {{1, 0x10, 3}, {1, 0xFFF, 2}, {2, 0xFF, 10}}, ""},
      {"an address in no section is reported and skipped",
       concat({block(0x3000, 12, {0x3010, 0x3100}), block(0x1000, 12, {0x3020, 0}), kEndBlock}), 0,
       {{2, 0x10, 3}, {1, 0x20, 3}}, "Cannot find section containing RVA=0x00003100.\n"},
      {"a page RVA need not be a page", concat({block(0x2FF0, 10, {0x3010}), kEndBlock}), 0, {{2, 0, 3}}, ""},
      {"block size 8 ends the reading, records so far stay",
       concat({block(0x1000, 10, {0x3010}), block(0x2000, 8, {}), block(0x1000, 10, {0x3020})}), 0,
       {{1, 0x10, 3}}, "Invalid relocations base size, 8!\n"},
      {"a negative block size ends the reading", concat({block(0x1000, 0xFFFFFFFC, {0x3010})}), 0, {},
       "Invalid relocations base size, -4!\n"},
      {"an odd size counts its last byte as a whole word, whose high byte opens the next block",
       concat({block(0x1000, 11, {0x3010}), Bytes{0x20}, block(0x1030, 10, {0x3004}), kEndBlock}), 0,
       {{1, 0x10, 3}, {1, 0x20, 3}, {1, 0x34, 3}}, ""},
      {"a block running past the section: -3, records so far stay",
       [] {
         // 10 + 0x1F8 makes 514 bytes, against 512 in the body. The block starts at 0x2600 + 10 =
         // 0x260A, as the message says, and its entry 0x3020 gives no record although it lies
         // inside the body.
         Bytes t = block(0x1000, 10, {0x3010});
         const Bytes last = block(0x1000, 0x1F8, {0x3020});  // ends two bytes behind the body
         t.insert(t.end(), last.begin(), last.end());
         return t;
       }(),
       -3, {{1, 0x10, 3}}, "Relocation block at RAW 0000260Ah runs past the end of its section!\n"},
  };
  for (const auto& c : cases) {
    PeBuilder pe = two_sections_and_reloc(0x200);
    Bytes body = c.table;
    body.resize(0x200, 0);
    pe.sections[2].body = body;
    auto loaded = load(pe.build());
    // A stale count that the reader must discard; if it were kept, the empty table would seem to
    // hold 77 records.
    loaded.peinfo->relocations_count = 77;
    const auto [status, out, err] = read_relocations(loaded);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(records_of(*loaded.peinfo), c.records) << c.what;
    EXPECT_EQ(out, "Relocations section '.reloc' located at RAW 00002600h.\n" + c.messages) << c.what;
  }
}

// A block's addresses are looked up once for the whole block when no
// section begins or ends inside it; sections that do, overlap, or wrap past
// 4 GiB must give every address the section that a lookup of each gives.
TEST(ReadRelocationsSection, EveryAddressGetsTheSectionOfItsOwnLookup) {
  const std::vector<std::pair<const char*, std::array<std::pair<uint32_t, uint32_t>, 2>>> layouts = {
      {"a section ending and one starting inside a block", {{{0x1000, 0x1800}, {0x2800, 0x900}}}},
      {"a section inside another of a lower slot", {{{0x1000, 0x3000}, {0x2100, 0x100}}}},
      {"a section inside another of a higher slot", {{{0x2100, 0x100}, {0x1000, 0x3000}}}},
      {"a section wrapping past 4 GiB", {{{0xFFFFF800, 0x1000}, {0x2000, 0x10}}}},
      {"sections of whole pages", {{{0x1000, 0x1000}, {0x2000, 0x2000}}}},
  };
  Bytes table;
  std::vector<uint32_t> rvas;
  // 0xFFFFF000 is the last page below 4 GiB, where the end of a section can overflow 32 bits:
  // 0xFFFFF800 + 0x1000 gives 0x800.
  for (const uint32_t page : {0x0u, 0x1000u, 0x2000u, 0x3000u, 0xFFFFF000u}) {
    std::vector<uint16_t> words;
    // The offsets hit both sides of the boundaries in the layouts: 0x0FF and 0x100 those at 0x2100
    // and 0x3100, 0x7FF and 0x800 those at 0x2800 and 0xFFFFF800. In the first layout 0x27FF is in
    // slot 1 at offset 0x17FF, and 0x2800 in slot 2 at offset 0.
    for (const uint32_t offset : {0x000u, 0x0FFu, 0x100u, 0x7FFu, 0x800u, 0xFFFu}) {
      words.push_back(static_cast<uint16_t>(0x3000 | offset));
      rvas.push_back(page + offset);
    }
    const Bytes one = block(page, 8 + 2 * static_cast<uint32_t>(words.size()), words);
    table.insert(table.end(), one.begin(), one.end());
  }
  table.insert(table.end(), kEndBlock.begin(), kEndBlock.end());
  table.resize(0x200, 0);
  for (const auto& [what, layout] : layouts) {
    PeBuilder pe = two_sections_and_reloc(0x200);
    pe.sections[2].body = table;
    auto loaded = load(pe.build());
    for (size_t i = 0; i < layout.size(); ++i) {
      // Changes only the parsed headers. Slot 3 and its raw position stay as they are, so the same
      // table is read under each layout.
      loaded.peinfo->sections[i + 1]->rva = layout[i].first;
      loaded.peinfo->sections[i + 1]->virt_size = layout[i].second;
    }
    std::vector<Record> expected;
    std::string messages;
    for (const uint32_t rva : rvas) {
      // The lookup of a single address is the reference. The reader must agree with it for each
      // one, including which of two overlapping sections wins.
      const int slot = dirsmith::get_rva_section_index(rva, *loaded.peinfo);
      if (slot < 0) {
        char line[64];
        std::snprintf(line, sizeof line, "Cannot find section containing RVA=0x%08lX.\n", static_cast<unsigned long>(rva));
        messages += line;
        continue;
      }
      expected.emplace_back(slot, rva - loaded.peinfo->sections[static_cast<size_t>(slot)]->rva, 3);
    }
    const auto [status, out, err] = read_relocations(loaded);
    EXPECT_EQ(status, 0) << what;
    EXPECT_EQ(records_of(*loaded.peinfo), expected) << what;
    EXPECT_EQ(out, "Relocations section '.reloc' located at RAW 00002600h.\n" + messages) << what;
  }
}

TEST(ReadRelocationsSection, VerboseModeAddsSizeHintsAndCount) {
  PeBuilder pe = two_sections_and_reloc(0x200);
  // 0x3100 is the first address behind .data, so one of the two entries is skipped and the final
  // count is 1.
  Bytes body = concat({block(0x3000, 12, {0x3010, 0x3100}), kEndBlock});
  body.resize(0x200, 0);
  pe.sections[2].body = body;
  auto loaded = load(pe.build());
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto [status, out, err] = read_relocations(loaded);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "Relocations section '.reloc' located at RAW 00002600h.\n"
            "Section size is 512 bytes (00000200h).\n"
            "Cannot find section containing RVA=0x00003100.\n"
            "The address is incorrect and have been skipped.\n"
            "Got 1 relocations from .DLL file.\n");
}

TEST(ReadRelocationsSection, StopsWithoutAHeaderInTheLastEightBytes) {
  // The body holds exactly one block and 8 bytes that would be a block of
  // size 8: a header is read only while more than 8 bytes remain.
  PeBuilder pe = two_sections_and_reloc(0x200);
  auto loaded = load(pe.build());
  const Bytes table = concat({block(0x1000, 10, {0x3010}), block(0x1000, 8, {})});
  std::copy(table.begin(), table.end(), loaded.image.bytes.begin() + 0x2600);
  // Limits the section to the 10 + 8 = 18 bytes just copied in. Reading the last 8 as a header
  // would add a line about the invalid size 8 to the output.
  loaded.peinfo->sections[3]->raw_size = static_cast<uint32_t>(table.size());
  const auto [status, out, err] = read_relocations(loaded);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(records_of(*loaded.peinfo), (std::vector<Record>{{1, 0x10, 3}}));
  EXPECT_EQ(out, "Relocations section '.reloc' located at RAW 00002600h.\n");
}

TEST(ReadRelocationsSection, ATableCutByTheEndOfTheFileIsReadUpToTheCut) {
  PeBuilder pe = two_sections_and_reloc(0x200);
  Bytes body = concat({block(0x1000, 10, {0x3010}), block(0x1000, 12, {0x3020, 0x3030}), kEndBlock});
  body.resize(0x200, 0);
  pe.sections[2].body = body;
  const Bytes whole = pe.build();
  struct Case {
    size_t length;  // of the file, cut inside the .reloc body
    Status status;
    std::vector<Record> records;
    std::string message;
  };
  // The first block takes bytes 0 to 9, the second 10 to 21 and the end block 22 to 29. A block
  // counts whole or not at all: with 21 bytes the entry 0x3020 is still in the file, but the block
  // lacks its last byte and gives no records. Cuts at 14 and 2 go through a header.
  const std::vector<Case> cases = {
      {0x2600 + 10 + 11, -3, {{1, 0x10, 3}}, "Relocation block at RAW 0000260Ah runs past the end of the file!\n"},
      {0x2600 + 10 + 4, -3, {{1, 0x10, 3}}, "Relocation block at RAW 0000260Ah runs past the end of the file!\n"},
      {0x2600 + 2, -3, {}, "Relocation block at RAW 00002600h runs past the end of the file!\n"},
      // The end block lies inside the file: the table is whole.
      {0x2600 + 30, 0, {{1, 0x10, 3}, {1, 0x20, 3}, {1, 0x30, 3}}, ""},
  };
  for (const auto& c : cases) {
    auto loaded = load(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.length)));
    const auto [status, out, err] = read_relocations(loaded);
    EXPECT_EQ(status, c.status) << c.length;
    EXPECT_EQ(records_of(*loaded.peinfo), c.records) << c.length;
    EXPECT_EQ(out, "Relocations section '.reloc' located at RAW 00002600h.\n" + c.message) << c.length;
  }
}

TEST(ReadRelocationsSection, NoRelocSection) {
  auto loaded = load(two_sections_and_reloc(0).build());
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto [status, out, err] = read_relocations(loaded);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(out,
            "Cannot locate entry '.reloc' in section headers!\n"
            "To fix the problem, create relocations section or rename it.\n");
}

// A block of `words` HIGHLOW words, then a padding word and an ABSOLUTE
// word, in the .reloc section of a small image.
LoadedPe image_with_one_big_block(uint32_t words) {
  PeBuilder pe;
  // With 0x200 raw bytes for .text, .reloc lies at RAW 0x600. The words below all name RVA 0x1010;
  // equal records aren't merged, so each takes a place in the list.
  pe.add_section(".text", 0x2000, 0x200);
  std::vector<uint16_t> entries(words, 0x3010);
  entries.push_back(0x0000);
  // Type 0 with offset 0xFFF, so the reader has to go by the type and can't take just a zero word
  // for padding.
  entries.push_back(0x0FFF);
  const uint32_t size = 8 + 2 * static_cast<uint32_t>(entries.size());
  // Eight bytes more than the block, which is where the reader stops without another header. For
  // 524288 words the block is 8 + 2 * 524290 = 1048588 bytes and the section 1048596.
  auto& reloc = pe.add_section(".reloc", size + 8, size + 8);
  reloc.body = block(0x1000, size, entries);
  return load(pe.build());
}

// The list holds 524287 relocations; ABSOLUTE words behind a full list are
// no relocations and do not count.
TEST(ReadRelocationsSection, LoadsAtMostTheRoomOfTheList) {
  {
    auto loaded = image_with_one_big_block(524287);
    const Status status = read_relocations(loaded).result;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(loaded.peinfo->relocations_count, dirsmith::MAX_RELOCATIONS);
  }
  // One relocation too many: the call fails, but the list stays filled to its limit.
  auto loaded = image_with_one_big_block(524288);
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto [status, out, err] = read_relocations(loaded);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(loaded.peinfo->relocations_count, dirsmith::MAX_RELOCATIONS);
  EXPECT_EQ(out,
            "Relocations section '.reloc' located at RAW 00000600h.\n"
            "Section size is 1048596 bytes (00100014h).\n"
            "Cannot load more than 524287 relocations!\n"
            "Increase MAX_RELOCATIONS and recompile Dirsmith to fix this.\n");
}

// Records of a sorted list, each inside its section and none ABSOLUTE,
// come back from the written table as they went in.
TEST(ReadRelocationsSection, ReadsBackWhatTheWriterWrote) {
  // The fixed seed lets a failure be repeated. Offsets stay below 0x2000 in .text and 0x100 in
  // .data, and types run from 1 to 15, because the reader drops type 0.
  std::mt19937 random(3);
  std::vector<Record> records;
  for (int i = 0; i < 5000; ++i) {
    const bool text = random() % 4 != 0;
    records.emplace_back(text ? 1 : 2, static_cast<uint32_t>(random() % (text ? 0x2000 : 0x100)),
                         static_cast<uint8_t>(1 + random() % 15));
  }
  auto loaded = load(two_sections_and_reloc(0).build(), records);
  dirsmith::relocation_sort(loaded.peinfo->relocations, loaded.peinfo->relocations_count);
  // Taken after the sort, so the order it gives to records at equal addresses doesn't matter, and
  // before the reading, which overwrites the list.
  const auto sorted = records_of(*loaded.peinfo);
  ASSERT_EQ(create_relocations(loaded).result, 0);
  ASSERT_EQ(read_relocations(loaded).result, 0);
  EXPECT_EQ(records_of(*loaded.peinfo), sorted);
}

TEST(CreateOrUpdateRelocationSection, ObjdumpListsTheWrittenRelocations) {
  // objdump decodes the table on its own; it finds it through the section
  // named ".reloc".
  const std::string objdump = testing_support::find_pe_objdump();
  if (objdump.empty()) GTEST_SKIP() << "no objdump";
  // The list starts with the .data record to give the sort something to do. Page 0x3000 then holds
  // a single entry and is the one block with padding; pages 0x1000 and 0x2000 hold two each.
  auto loaded = load(two_sections_and_reloc(0).build(),
                     {{2, 0x20, HIGHLOW}, {1, 0x10, HIGHLOW}, {1, 0xFFE, 2}, {1, 0x1000, 1}, {1, 0x1004, 10}});
  dirsmith::relocation_sort(loaded.peinfo->relocations, loaded.peinfo->relocations_count);
  ASSERT_EQ(create_relocations(loaded).result, 0);
  testing_support::TempDir dir;
  const std::string file = dir.file("out.dll");
  testing_support::write_bytes(file, Bytes(loaded.image.bytes.begin(), loaded.image.bytes.begin() + loaded.image.length));
  // The padding word shows as ABSOLUTE at the page itself.
  EXPECT_EQ(testing_support::objdump_base_relocations(objdump, file, dir.path()),
            (std::vector<std::string>{"1010 HIGHLOW", "1ffe LOW", "2000 HIGH", "2004 DIR64",
                                      "3020 HIGHLOW", "3000 ABSOLUTE"}));
}

}  // namespace
