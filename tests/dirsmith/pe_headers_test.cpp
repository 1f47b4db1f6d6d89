/*
 * Checks how PE headers are read into a section record and how the image is then looked up and
 * patched through that record. Test images come from PeBuilder; read_headers fills the record from
 * the image, and lookups, rounding and the directory and characteristics setters then work on
 * image and record together. That order matters, because those functions take the header offset,
 * directory position and section slots from the record. Several tests change a field by hand after
 * loading, to reach checks that the header reader would otherwise pre-empt. Refusals return -2 and
 * print a reason, which is why most calls run under capture_output.
 */
#include "pe/pe_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_output.h"
#include "loaded_pe.h"
#include "pe_builder.h"
#include "run_flags.h"

namespace {

using dirsmith::FileImage;
using dirsmith::make_file_image;
using dirsmith::PeFileInfo;
using dirsmith::Status;
using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::Captured;
using testing_support::le16;
using testing_support::le32;
using testing_support::load_pe;
using testing_support::LoadedPe;
using testing_support::PeBuilder;
using testing_support::ScopedFlag;
using testing_support::put_le16;
using testing_support::put_le32;

// Verbosity is a global that changes the text of the refusals, so it is given per call here; the
// default 0 yields the one-line form of a message.
Captured<Status> read_headers(LoadedPe& loaded, int verbose = 0) {
  ScopedFlag mode(dirsmith::verbose, verbose);
  return capture_output([&] { return dirsmith::read_sections_list(loaded.image, *loaded.peinfo); });
}

// The common layout: .text at RVA 0x1000 and file offset 0x400, .bss at RVA 0x3000 without file
// bytes, .data at RVA 0x4000 and file offset 0x1800, 0x1A00 bytes in all. The builder is returned
// rather than the built bytes, so that a test can still change header fields before build().
PeBuilder three_sections() {
  PeBuilder pe;
  pe.add_section(".text", 0x1234, 0x1400);
  pe.add_section(".bss", 0x800, 0);
  pe.add_section(".data", 0x100, 0x200);
  return pe;
}

// Table entry i lands in slot i + 1, because slot 0 is a placeholder. sections_count leaves the
// placeholder out: three headers give a count of 3 and use slots 1 to 3.
TEST(ReadSectionsList, FillsHeaderFactsAndSlotsInTableOrder) {
  PeBuilder pe = three_sections();
  pe.image_base = 0x10000000;
  LoadedPe loaded(pe.build());
  const auto read = read_headers(loaded);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.out, "");
  EXPECT_EQ(loaded.peinfo->pe_header_offset, 0x80u);
  // 120 is 4 bytes of signature, 20 of COFF header and the 96 fixed bytes of a PE32 optional
  // header; the directory entries follow directly.
  EXPECT_EQ(loaded.peinfo->data_dir_offset, 0x80u + 120);
  EXPECT_EQ(loaded.peinfo->data_dir_count, 16);
  EXPECT_EQ(loaded.peinfo->image_base, 0x10000000u);
  EXPECT_EQ(loaded.peinfo->timestamp, 0x5E0F1A2Bu);
  ASSERT_EQ(loaded.peinfo->sections_count, 3);

  // The placeholder has a far-off address and size 0, so no RVA falls inside it, yet a lookup of
  // segment 0 still gets a real object instead of null.
  const auto& placeholder = *loaded.peinfo->sections[0];
  EXPECT_EQ(placeholder.rva, 0x0F000000u);
  EXPECT_EQ(placeholder.raw_addr, 0x0F000000u);
  EXPECT_EQ(placeholder.virt_size, 0u);
  EXPECT_EQ(placeholder.raw_size, 0u);
  EXPECT_STREQ(placeholder.name, "");

  const auto& text = *loaded.peinfo->sections[1];
  EXPECT_STREQ(text.name, ".text");
  EXPECT_EQ(text.rva, 0x1000u);
  EXPECT_EQ(text.virt_size, 0x1234u);
  EXPECT_EQ(text.raw_addr, 0x400u);
  EXPECT_EQ(text.raw_size, 0x1400u);
  EXPECT_STREQ(loaded.peinfo->sections[2]->name, ".bss");
  EXPECT_EQ(loaded.peinfo->sections[2]->raw_addr, 0u);
  EXPECT_STREQ(loaded.peinfo->sections[3]->name, ".data");
  // The slot behind the last section stays null; section_for_segment hands this null on for a
  // segment that has no section.
  EXPECT_EQ(loaded.peinfo->sections[4], nullptr);
}

// With 5 directory entries the table starts at 0x80 + 0x78 + 5 * 8 = 0x120. A reader that assumed
// 16 entries would look at 0x178, 88 bytes too far.
TEST(ReadSectionsList, FindsTheTableBehindTheDeclaredDirectoryEntries) {
  PeBuilder pe;
  pe.data_dir_count = 5;
  pe.add_section("abcdefgh", 0x100, 0x200);  // a name that fills all 8 bytes
  LoadedPe loaded(pe.build());
  ASSERT_EQ(read_headers(loaded).result, 0);
  EXPECT_EQ(loaded.peinfo->data_dir_count, 5);
  // A name of 8 characters has no terminating zero in the file. Comparing it as a C string shows
  // that the record adds one and does not run on into the next field.
  EXPECT_STREQ(loaded.peinfo->sections[1]->name, "abcdefgh");
  EXPECT_EQ(loaded.peinfo->sections[1]->raw_addr, 0x400u);
}

// The placeholder takes one of the 64 slots, which leaves 63 for real sections. Names count from 0
// and slots from 1, so the last section that fits, slot 63, is ".s62".
TEST(ReadSectionsList, HoldsSixtyThreeSectionsAndRefusesSixtyFour) {
  for (const int count : {63, 64}) {
    PeBuilder pe;
    // 64 headers of 40 bytes starting at 0x178 end at 0xB78, far beyond the usual 0x400 bytes of
    // headers, so the builder needs the larger header area.
    pe.headers_size = 0x1000;
    for (int i = 0; i < count; ++i) pe.add_section(".s" + std::to_string(i), 0x10, 0x200);
    LoadedPe loaded(pe.build());
    const auto read = read_headers(loaded, 1);
    if (count == 63) {
      ASSERT_EQ(read.result, 0);
      EXPECT_STREQ(loaded.peinfo->sections[63]->name, ".s62");
    } else {
      EXPECT_EQ(read.result, -2);
      EXPECT_EQ(read.out,
                "The PE file has too many sections!\n"
                "Increasing MAX_SECTIONS_NUM to above 64 will fix this.\n");
      // The count is stored even though the table is refused, so a caller must look at the status
      // before using sections_count as a slot limit.
      EXPECT_EQ(loaded.peinfo->sections_count, 64);
    }
  }
}

// Every header that could lead a later step outside the image, or into a
// division by zero, is refused right here. Rows patch a valid image.
TEST(ReadSectionsList, RefusesHeadersThatWouldLeadOutsideTheImage) {
  // patch is a plain function pointer, so the lambdas in the table must not capture anything.
  struct Case {
    const char* what;
    void (*patch)(Bytes& file);
    const char* out;  // verbose mode
  };
  // The lambdas can read p without a capture because it is a const integer with a constant
  // initializer; making it a runtime value would stop them from compiling.
  const uint32_t p = 0x80;
  // Most limits are missed narrowly. In the 0x1A00-byte file, e_lfanew at size - 119 puts the 120
  // fixed bytes one byte over the end, and 0xFFFFFFF0 + 120 would wrap to 0x68 in 32 bits. For the
  // section table, (6656 - 248 - 40) / 8 = 796 directory entries leave 40 bytes, one header where
  // three are needed; the resized file ends one byte short of its third header.
  static const Case cases[] = {
      {"e_lfanew below the DOS header", [](Bytes& f) { put_le32(f, 0x3C, 0x3F); },
       "The .DLL file has no valid 'new header'!\nFile is truncated or header offset is invalid.\n"},
      {"e_lfanew past the end", [](Bytes& f) { put_le32(f, 0x3C, static_cast<uint32_t>(f.size()) - 119); },
       "The .DLL file has no valid 'new header'!\nFile is truncated or header offset is invalid.\n"},
      {"e_lfanew that wraps", [](Bytes& f) { put_le32(f, 0x3C, 0xFFFFFFF0); },
       "The .DLL file has no valid 'new header'!\nFile is truncated or header offset is invalid.\n"},
      {"data directory past the end", [](Bytes& f) { put_le32(f, p + 0x74, 0x10000000); },
       "The PE file data directory lies outside the file!\n"
       "File is truncated or NumberOfRvaAndSizes is damaged.\n"},
      {"data directory count negative as i32", [](Bytes& f) { put_le32(f, p + 0x74, 0xFFFFFFFF); },
       "The PE file data directory lies outside the file!\n"
       "File is truncated or NumberOfRvaAndSizes is damaged.\n"},
      {"section table past the end", [](Bytes& f) { put_le32(f, p + 0x74, (static_cast<uint32_t>(f.size()) - p - 0x78 - 40) / 8); },
       "The PE file section table lies outside the file!\n"
       "File is truncated or NumberOfSections is damaged.\n"},
      {"more sections than the file holds", [](Bytes& f) { f.resize(p + 0x78 + 16 * 8 + 2 * 40 + 39); put_le16(f, p + 6, 3); },
       "The PE file section table lies outside the file!\n"
       "File is truncated or NumberOfSections is damaged.\n"},
      {"no sections", [](Bytes& f) { put_le16(f, p + 6, 0); },
       "The PE file has no sections!\n"
       "A new section is placed behind an existing one; add a section first.\n"},
      {"FileAlignment 0", [](Bytes& f) { put_le32(f, p + 0x3C, 0); },
       "The PE file has an invalid FileAlignment or SectionAlignment!\n"
       "Both alignments must be powers of two; the optional header is damaged.\n"},
      {"SectionAlignment 0", [](Bytes& f) { put_le32(f, p + 0x38, 0); },
       "The PE file has an invalid FileAlignment or SectionAlignment!\n"
       "Both alignments must be powers of two; the optional header is damaged.\n"},
      {"FileAlignment 0x300", [](Bytes& f) { put_le32(f, p + 0x3C, 0x300); },
       "The PE file has an invalid FileAlignment or SectionAlignment!\n"
       "Both alignments must be powers of two; the optional header is damaged.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a newly built valid image, so its own patch is the sole reason for the
    // refusal.
    Bytes file = three_sections().build();
    c.patch(file);
    LoadedPe loaded(file);
    const auto read = read_headers(loaded, 1);
    EXPECT_EQ(read.result, -2);
    EXPECT_EQ(read.out, c.out);
    // Without verbose mode only the first line remains.
    LoadedPe quiet(file);
    EXPECT_EQ(read_headers(quiet).out,
              std::string(c.out).substr(0, std::string(c.out).find('\n') + 1));
  }
}

// Goes through three images with one record. The later two replace loaded.image but keep peinfo,
// so values from the read before must not survive into the next result.
TEST(ReadSectionsList, HeaderOffsetLimits) {
  // e_lfanew 0x40 is the lowest offset accepted.
  PeBuilder at_64 = three_sections();
  at_64.e_lfanew = 0x40;
  LoadedPe loaded(at_64.build());
  EXPECT_EQ(read_headers(loaded).result, 0);
  EXPECT_EQ(loaded.peinfo->pe_header_offset, 0x40u);

  // The 120 fixed bytes ending exactly at the end of the file pass the header
  // test; such a file has room for no directory and no section table, and
  // the missing sections are what refuses it.
  Bytes cut(0x40 + 120, 0);
  // Both alignments are made valid so that they cannot be the cause of the refusal. The directory
  // count stays 0, so directory and section table are empty and start at 0xB8, exactly the end of
  // the file.
  put_le32(cut, 0x3C, 0x40);
  put_le32(cut, 0x40 + 0x38, 0x1000);
  put_le32(cut, 0x40 + 0x3C, 0x200);
  loaded.image = make_file_image(cut);
  EXPECT_EQ(read_headers(loaded).out, "The PE file has no sections!\n");

  // A file shorter than the DOS header reads zeros, never past the buffer.
  Bytes tiny{'M', 'Z'};
  // The two bytes cannot hold e_lfanew at 0x3C, so it reads as 0 and fails the lower limit of
  // 0x40. The recorded offset becomes 0 as well, replacing the 0x40 of the first image.
  loaded.image = make_file_image(tiny);
  const auto read = read_headers(loaded);
  EXPECT_EQ(read.result, -2);
  EXPECT_EQ(read.out, "The .DLL file has no valid 'new header'!\n");
  EXPECT_EQ(loaded.peinfo->pe_header_offset, 0u);
}

TEST(SectionLookups, ByNameIgnoringCaseAndByRva) {
  PeBuilder pe;
  pe.add_section(".text", 0x1000, 0x1000);  // rva 0x1000
  pe.add_section(".bss", 0, 0);             // virt_size 0: holds no RVA
  pe.add_section(".edata", 0x80, 0x200);    // rva 0x2000
  LoadedPe loaded(pe.build());
  ASSERT_EQ(read_headers(loaded).result, 0);
  // The empty .bss takes no address space, so it shares RVA 0x2000 with .edata. The lookup of
  // 0x2000 must therefore pass over slot 2 and answer 3.
  ASSERT_EQ(loaded.peinfo->sections[2]->rva, 0x2000u);

  // Letter case is ignored but the whole name has to match: ".edat" does not find ".edata". Since
  // 0 is a slot of its own, a failed search shows as -1 and not as 0.
  EXPECT_EQ(dirsmith::get_section_index(".EDATA", *loaded.peinfo), 3);
  EXPECT_EQ(dirsmith::get_section_index(".edata", *loaded.peinfo), 3);
  EXPECT_EQ(dirsmith::get_section_index(".edat", *loaded.peinfo), -1);
  EXPECT_EQ(dirsmith::get_section_index(".reloc", *loaded.peinfo), -1);
  EXPECT_EQ(dirsmith::get_section_index("", *loaded.peinfo), 0);  // only the placeholder has no name

  // A section holds its start but not its end: .edata covers 0x2000 to 0x207F, and 0x2080 is
  // already outside. The placeholder's own address gives -1 because its size is 0.
  const struct {
    uint32_t rva;
    int slot;
  } rvas[] = {{0x0FFF, -1}, {0x1000, 1}, {0x1FFF, 1}, {0x2000, 3},
              {0x207F, 3},  {0x2080, -1}, {0x0F000000, -1}, {0xFFFFFFFF, -1}};
  for (const auto& r : rvas) {
    EXPECT_EQ(dirsmith::get_rva_section_index(r.rva, *loaded.peinfo), r.slot) << std::hex << r.rva;
  }
}

// The finder answers as the search over the whole table does, for
// addresses that go up and then down across every section: on the table
// as built; on one whose .data section (slot 3) a damaged header has moved
// over the end of .text (slot 1), where the search takes .text for the
// addresses that both hold; and on one whose .data runs past 4 GiB, where
// the search's test wraps around and takes in the start of .text too.
TEST(SectionLookups, TheFinderAnswersAsTheSearchDoes) {
  // A data_rva of 0 means that the table is used as built. In the second table, 0x2200 to 0x2233
  // belong to both sections. In the third, 0x1000 - 0xFFFFF800 is 0x1800 in 32 bits, below the
  // size 0x2000, so .data also takes in 0x1000 to 0x17FF.
  const struct {
    const char* title;
    uint32_t data_rva;
    uint32_t data_size;
  } tables[] = {{"sections apart", 0, 0},
                {"overlapping sections", 0x2200, 0x100},  // .text reaches 0x2234
                {"a section past 4 GiB", 0xFFFFF800, 0x2000}};
  for (const auto& table : tables) {
    SCOPED_TRACE(table.title);
    LoadedPe loaded(three_sections().build());
    ASSERT_EQ(read_headers(loaded).result, 0);
    PeFileInfo& peinfo = *loaded.peinfo;
    // The records are changed after reading, and before the finder is made, so that the finder and
    // the search both work from the same damaged table.
    if (table.data_rva != 0) {
      peinfo.sections[3]->rva = table.data_rva;
      peinfo.sections[3]->virt_size = table.data_size;
    }
    std::vector<uint32_t> rvas;
    for (uint32_t rva = 0; rva <= 0x6000; rva += 0x10) rvas.push_back(rva);
    // This address lies 0x100 bytes into the .data that was moved below 4 GiB; in the other two
    // tables no section holds it.
    rvas.push_back(0xFFFFF900);
    rvas.insert(rvas.end(), rvas.rbegin(), rvas.rend());
    rvas.push_back(0xFFFFFFFF);
    // One finder serves the whole list of addresses. Making a new one per address would no longer
    // test whether an earlier answer can spoil a later one.
    dirsmith::LoadedSectionFinder finder(peinfo);
    for (const uint32_t rva : rvas) {
      SCOPED_TRACE(rva);
      EXPECT_EQ(finder.index_of(rva), dirsmith::get_loaded_section_index(rva, peinfo));
      dirsmith::FileSpan found;
      dirsmith::FileSpan searched;
      // The spans are compared after a failed mapping too, so on failure both functions must leave
      // offset and readable alike.
      ASSERT_EQ(finder.map_to_file(loaded.image, rva, found),
                dirsmith::map_rva_to_file(loaded.image, peinfo, rva, searched));
      EXPECT_EQ(found.offset, searched.offset);
      EXPECT_EQ(found.readable, searched.readable);
    }
  }
}

// The mask keeps the index within the 64 slots: 65 & 63 is 1, and 0x0FC3 & 63 is 3. A segment
// without a section gives null, which callers have to check, while segment 0 gives the placeholder
// and not null.
TEST(SectionLookups, SegmentSelectsSlotByItsLowSixBits) {
  LoadedPe loaded(three_sections().build());
  ASSERT_EQ(read_headers(loaded).result, 0);
  EXPECT_EQ(dirsmith::section_for_segment(*loaded.peinfo, 1), loaded.peinfo->sections[1].get());
  EXPECT_EQ(dirsmith::section_for_segment(*loaded.peinfo, 65), loaded.peinfo->sections[1].get());
  EXPECT_EQ(dirsmith::section_for_segment(*loaded.peinfo, 0x0FC3), loaded.peinfo->sections[3].get());
  EXPECT_EQ(dirsmith::section_for_segment(*loaded.peinfo, 0)->rva, 0x0F000000u);  // the placeholder
  EXPECT_EQ(dirsmith::section_for_segment(*loaded.peinfo, 4), nullptr);
  EXPECT_EQ(dirsmith::section_for_segment(*loaded.peinfo, 63), nullptr);
}

// The image has FileAlignment 0x200 and SectionAlignment 0x1000. Zero and exact multiples stay as
// they are and other sizes go up: 0x201 becomes 0x400 in the file and 0x1000 in memory.
TEST(Rounding, UsesTheAlignmentsOfTheImage) {
  LoadedPe loaded(three_sections().build());
  ASSERT_EQ(read_headers(loaded).result, 0);
  const struct {
    uint32_t size, file, virt;
  } rows[] = {{0, 0, 0},
              {1, 0x200, 0x1000},
              {0x200, 0x200, 0x1000},
              {0x201, 0x400, 0x1000},
              {0x1000, 0x1000, 0x1000},
              {0x1001, 0x1200, 0x2000}};
  for (const auto& r : rows) {
    EXPECT_EQ(dirsmith::align_file_section_size(loaded.image, r.size, *loaded.peinfo), r.file) << r.size;
    EXPECT_EQ(dirsmith::align_virt_section_size(loaded.image, r.size, *loaded.peinfo), r.virt) << r.size;
  }
}

TEST(DataDirectory, EntryCoversTheWholeSectionOrIsCleared) {
  PeBuilder pe = three_sections();
  // Entry 0 starts out non-zero, as otherwise the clearing further down would prove nothing.
  pe.data_dirs[0] = {0x1234, 0x99};
  LoadedPe loaded(pe.build());
  ASSERT_EQ(read_headers(loaded).result, 0);
  // This section is not in the image's table; the setter takes the RVA and size from the object it
  // is given. The two sizes differ, so that using the wrong one shows.
  dirsmith::PeSectionInfo section;
  section.rva = 0x6000;
  section.virt_size = 0x1000;
  section.raw_size = 0x200;

  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto set = capture_output(
      [&] { return dirsmith::set_pe_data_directory_to_section(loaded.image, &section, 5, *loaded.peinfo); });
  EXPECT_EQ(set.result, 0);
  EXPECT_EQ(set.out, "PE data directory no 5 set to RVA=00006000h.\n");
  const auto cleared = capture_output(
      [&] { return dirsmith::set_pe_data_directory_to_section(loaded.image, nullptr, 0, *loaded.peinfo); });
  EXPECT_EQ(cleared.result, 0);
  EXPECT_EQ(cleared.out, "PE data directory no 0 cleared.\n");
  // length, not the size of the buffer, marks the end of the image, so the copy stops there. The
  // entries start at 0x80 + 0x78 = 0xF8 with 8 bytes each, which puts entry 5 at 0x120 and its
  // size at 0x124.
  const Bytes after(loaded.image.bytes.begin(), loaded.image.bytes.begin() + loaded.image.length);
  EXPECT_EQ(le32(after, 0xF8 + 5 * 8), 0x6000u);
  EXPECT_EQ(le32(after, 0xF8 + 5 * 8 + 4), 0x1000u);  // VirtualSize, not the raw size
  EXPECT_EQ(le32(after, 0xF8), 0u);
  EXPECT_EQ(le32(after, 0xF8 + 4), 0u);
}

TEST(DataDirectory, RefusesAnEntryTheDirectoryDoesNotHave) {
  // With a count of 5 the last entry is 4, so index 5 is the first one refused; with a count of 0
  // there is no entry at all.
  for (const uint32_t count : {0u, 5u}) {
    PeBuilder pe = three_sections();
    pe.data_dir_count = count;
    LoadedPe loaded(pe.build());
    // Taken before the headers are read, so the final comparison shows that reading leaves the
    // image unchanged as well as the refused writes.
    const Bytes before = loaded.image.bytes;
    ASSERT_EQ(read_headers(loaded).result, 0);
    dirsmith::PeSectionInfo section;
    ScopedFlag verbose(dirsmith::verbose, 1);
    const auto past_end = capture_output(
        [&] { return dirsmith::set_pe_data_directory_to_section(loaded.image, &section, 5, *loaded.peinfo); });
    EXPECT_EQ(past_end.result, -2);
    EXPECT_EQ(past_end.out,
              "The PE file data directory doesn't have entry no 5!\n"
              "Reserve more space for the data directory to fix this.\n");
    const auto negative = capture_output(
        [&] { return dirsmith::set_pe_data_directory_to_section(loaded.image, &section, -1, *loaded.peinfo); });
    EXPECT_EQ(negative.result, -2);
    EXPECT_EQ(negative.out,
              "The PE file data directory doesn't have entry no -1!\n"
              "Reserve more space for the data directory to fix this.\n");
    EXPECT_EQ(loaded.image.bytes, before);
  }
}

// Every entry is written by one setter: exactly its eight bytes, the RVA
// and the size as given, whatever the entry held before.
TEST(DataDirectory, SetterWritesTheGivenRvaAndSizeIntoItsEntryAlone) {
  // The rows cover the first and last entry, a size of 0 with a real RVA, and values with all bits
  // set. Entry 15 ends at 0x178, where the section table begins, so writing too far would damage
  // the header of .text.
  const struct {
    int index;
    uint32_t rva, size;
    const char* out;
  } rows[] = {{0, 0x5000, 62, "PE data directory no 0 set to RVA=00005000h.\n"},
              {5, 0x4000, 0, "PE data directory no 5 set to RVA=00004000h.\n"},
              {15, 0xFFFFFFFF, 0xFFFFFFFF, "PE data directory no 15 set to RVA=FFFFFFFFh.\n"}};  // the last
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    PeBuilder pe = three_sections();
    // The old values differ from those of every row, so the entry cannot seem to hold the new pair
    // before it is set.
    pe.data_dirs[static_cast<size_t>(r.index)] = {0x1111, 0x2222};
    LoadedPe loaded = load_pe(pe.build());
    FileImage& image = loaded.image;
    PeFileInfo* peinfo = loaded.peinfo.get();
    // The expected image is the old one with just these two fields replaced; comparing all bytes
    // catches a write anywhere else.
    Bytes expected = image.bytes;
    const uint32_t entry = 0xF8 + 8 * static_cast<uint32_t>(r.index);
    put_le32(expected, entry, r.rva);
    put_le32(expected, entry + 4, r.size);
    EXPECT_FALSE(dirsmith::pe_data_directory_holds(image, *peinfo, r.index, r.rva, r.size));

    ScopedFlag verbose(dirsmith::verbose, 1);
    const auto set =
        capture_output([&] { return dirsmith::set_pe_data_directory(image, *peinfo, r.index, r.rva, r.size); });
    EXPECT_EQ(set.result, 0);
    EXPECT_EQ(set.out, r.out);
    EXPECT_EQ(image.bytes, expected);
    EXPECT_TRUE(dirsmith::pe_data_directory_holds(image, *peinfo, r.index, r.rva, r.size));
    // RVA and size are each put off by one, so both must be compared. For the row with size 0 the
    // subtraction wraps to 0xFFFFFFFF, which still differs.
    EXPECT_FALSE(dirsmith::pe_data_directory_holds(image, *peinfo, r.index, r.rva, r.size - 1));
    EXPECT_FALSE(dirsmith::pe_data_directory_holds(image, *peinfo, r.index, r.rva - 1, r.size));
  }
}

// The setter, and the section-based one through it, refuse an index outside
// NumberOfRvaAndSizes and an entry that does not lie wholly inside the
// image (a record that no longer matches its image), without writing a
// byte; the offset is computed in 64 bits, so it cannot wrap to the file's
// start. An entry that ends exactly at the end of the image is accepted.
TEST(DataDirectory, SettersRefuseAnEntryOutsideTheDirectoryOrTheImage) {
  struct Case {
    const char* what;
    int index;
    void (*patch)(FileImage& image, PeFileInfo& peinfo);
    bool accepted;
  };
  // Entry 5 takes up 0x120 to 0x127, so an image length of 0x128 is just enough and 0x127 is not.
  // In the last row 0xFFFFFFF8 + 8 would be 0 in 32 bits and would land on the DOS header.
  const Case cases[] = {
      {"index below 0", -1, [](FileImage&, PeFileInfo&) {}, false},
      {"index equal to the count", 16, [](FileImage&, PeFileInfo&) {}, false},
      {"index far beyond the count", INT32_MAX, [](FileImage&, PeFileInfo&) {}, false},
      {"no entries at all", 0, [](FileImage&, PeFileInfo& p) { p.data_dir_count = 0; }, false},
      {"entry ending at the image's end", 5, [](FileImage& i, PeFileInfo&) { i.length = 0xF8 + 6 * 8; }, true},
      {"entry one byte past the image's end", 5, [](FileImage& i, PeFileInfo&) { i.length = 0xF8 + 6 * 8 - 1; },
       false},
      {"entry beyond 4 GiB", 1, [](FileImage&, PeFileInfo& p) { p.data_dir_offset = 0xFFFFFFF8; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedPe loaded = load_pe(three_sections().build());
    FileImage& image = loaded.image;
    PeFileInfo* peinfo = loaded.peinfo.get();
    // Patching after loading gets the damage past the header reader, so the setters' own checks
    // have to catch it.
    c.patch(image, *peinfo);
    const Bytes before = image.bytes;
    dirsmith::PeSectionInfo section;
    section.rva = 0x6000;
    section.virt_size = 0x1000;

    ScopedFlag verbose(dirsmith::verbose, 1);
    Status set = 0, to_section = 0, cleared = 0;
    bool held = false;
    // The order counts: held is asked right after the first write, before the section-based call
    // changes the entry, and clearing comes last, which is why an accepted entry holds 0 and 0 in
    // the end.
    const std::string out = capture_output([&] {
                              set = dirsmith::set_pe_data_directory(image, *peinfo, c.index, 0x4000, 12);
                              held = dirsmith::pe_data_directory_holds(image, *peinfo, c.index, 0x4000, 12);
                              to_section =
                                  dirsmith::set_pe_data_directory_to_section(image, &section, c.index, *peinfo);
                              cleared = dirsmith::set_pe_data_directory_to_section(image, nullptr, c.index, *peinfo);
                            }).out;
    if (c.accepted) {
      EXPECT_EQ(set, 0);
      EXPECT_TRUE(held);
      EXPECT_EQ(to_section, 0);
      EXPECT_EQ(cleared, 0);
      EXPECT_TRUE(dirsmith::pe_data_directory_holds(image, *peinfo, c.index, 0, 0));
      continue;
    }
    const std::string refusal = "The PE file data directory doesn't have entry no " + std::to_string(c.index) +
                                "!\nReserve more space for the data directory to fix this.\n";
    EXPECT_EQ(set, -2);
    EXPECT_FALSE(held);
    EXPECT_EQ(to_section, -2);
    EXPECT_EQ(cleared, -2);
    // Three refusals for four calls: the three setters each report one, while
    // pe_data_directory_holds answers false without printing.
    EXPECT_EQ(out, refusal + refusal + refusal);
    EXPECT_EQ(image.bytes, before);
    // An entry that does not exist is not the same as an empty one, so even a query for 0 and 0 is
    // false.
    EXPECT_FALSE(dirsmith::pe_data_directory_holds(image, *peinfo, c.index, 0, 0));
  }
}

// The result is the old value without the clear bits and with the set bits: 0xFFFF with 0x0001
// cleared and 0x2000 set gives 0xFFFE. Setting a bit that is already there changes nothing.
TEST(Characteristics, SetsAndClearsOnlyTheGivenBits) {
  const struct {
    uint16_t before, set, clear, after;
  } rows[] = {{0x010F, 0x2000, 0, 0x210F},
              {0x210F, 0x2000, 0, 0x210F},  // already a DLL: unchanged
              {0x210F, 0, 0x2000, 0x010F},
              {0xFFFF, 0x2000, 0x0001, 0xFFFE}};
  for (const auto& r : rows) {
    PeBuilder pe = three_sections();
    pe.characteristics = r.before;
    LoadedPe loaded(pe.build());
    const Bytes before = loaded.image.bytes;
    ASSERT_EQ(read_headers(loaded).result, 0);
    EXPECT_EQ(dirsmith::pe_file_characteristics_flag_set(loaded.image, *loaded.peinfo, r.set, r.clear), 0);
    Bytes expected = before;
    // Characteristics is the last field of the COFF header, 4 + 18 = 0x16 bytes behind the start
    // of the PE header. The whole image is compared, so a write outside these two bytes fails the
    // test.
    put_le16(expected, 0x80 + 0x16, r.after);
    EXPECT_EQ(loaded.image.bytes, expected) << std::hex << r.before;
  }
}

TEST(Characteristics, RefusesAHeaderOutsideTheImage) {
  LoadedPe loaded(Bytes(0x40, 0));
  // The offset is set by hand because read_headers would refuse this all-zero image. Signature and
  // COFF header take 24 bytes, and 41 + 24 is 65, one more than the 64 bytes there are.
  loaded.peinfo->pe_header_offset = 0x40 - 23;  // P + 24 one byte past the end
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto outside = capture_output(
      [&] { return dirsmith::pe_file_characteristics_flag_set(loaded.image, *loaded.peinfo, 0x2000, 0); });
  EXPECT_EQ(outside.result, -2);
  EXPECT_EQ(outside.out, "The .DLL file has no valid 'new header'!\n");
  // Now the 24 bytes end exactly at the end of the image, which is accepted, and Characteristics
  // fills the last two bytes, at 40 + 22 = 62.
  loaded.peinfo->pe_header_offset = 0x40 - 24;
  EXPECT_EQ(dirsmith::pe_file_characteristics_flag_set(loaded.image, *loaded.peinfo, 0x2000, 0), 0);
  EXPECT_EQ(le16(loaded.image.bytes, 0x40 - 2), 0x2000u);
}

}  // namespace
