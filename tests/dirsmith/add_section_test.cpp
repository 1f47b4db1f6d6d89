/*
 * Tests how a new section is put into a PE image in memory: picking its place, writing its header,
 * inserting its body, and the call that runs these steps and then sets a data directory entry.
 * PeBuilder makes the file bytes, load_pe turns them into a LoadedPe with the image and the peinfo
 * record, and both go to the dirsmith functions. Small helpers set the verbose flag and capture
 * printed text together with the status, which is 0 on success and -2 on a refusal. Expected
 * offsets are worked out by hand from the builder's layout, so a change to that layout shifts many
 * constants here.
 */
#include "pe/add_section.h"

#include <gtest/gtest.h>

#include <string>

#include "capture_output.h"
#include "loaded_pe.h"
#include "pe_builder.h"
#include "run_flags.h"

namespace {

using dirsmith::PeSectionInfo;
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
using testing_support::SectionSpec;

// Header checks add fixed offsets to this: +6 is the section count, +0x0C the symbol table
// pointer, +0x50 SizeOfImage and +0x78 the first data directory entry of a PE32 header. Entries
// take 8 bytes, so with 16 of them the section table starts at 0x80 + 0x78 + 0x80 = 0x178, and
// each section header there takes 40 bytes.
constexpr uint32_t kP = 0x80;  // e_lfanew of every builder image

// Gives a section explicit addresses, for layouts that pe.add_section would not produce, such as
// gaps, tables out of order or odd raw sizes. The result has to be pushed into pe.sections by the
// caller.
SectionSpec section_at(const std::string& name, uint32_t rva, uint32_t virt_size, uint32_t raw_addr,
                       uint32_t raw_size) {
  SectionSpec s;
  s.name = name;
  s.rva = rva;
  s.virt_size = virt_size;
  s.raw_addr = raw_addr;
  s.raw_size = raw_size;
  return s;
}

// The common image. Bodies start at 0x400, so .text fills 0x400 to 0x1800 and .data 0x1800 to
// 0x1A00, while .bss takes no file space. In memory the sections start at 0x1000, 0x3000 and
// 0x4000. The next free place is therefore RVA 0x5000 and file offset 0x1A00, the values many
// tests below pass in.
PeBuilder three_sections() {
  PeBuilder pe;
  pe.add_section(".text", 0x1234, 0x1400);
  pe.add_section(".bss", 0x800, 0);
  pe.add_section(".data", 0x100, 0x200);
  return pe;
}

// Gathers the status, the filled-in section and the printed text of one placement, so that a test
// can show the text when the status is wrong.
struct Placement {
  Status status;
  PeSectionInfo placed;
  std::string out;
};

// Runs one placement with verbose at 1, because the second, explaining line of an error is printed
// only then. The image is taken as const: placing computes addresses and leaves the file as it is.
Placement place(const LoadedPe& loaded, uint32_t needed, const char* name = ".edata") {
  ScopedFlag verbose(dirsmith::verbose, 1);
  // Zeroed before the call, as the lambda fills result.placed by reference and a refused placement
  // need not write to it.
  Placement result{};
  const auto run = capture_output(
      [&] { return dirsmith::place_new_section(loaded.image, *loaded.peinfo, name, needed, result.placed); });
  result.status = run.result;
  result.out = run.out;
  return result;
}

TEST(PlaceNewSection, WrittenExampleAndRounding) {
  PeBuilder pe;
  // The highest memory end is 0x5000 + 0x600 = 0x5600, where the raw size beats the virtual 0x580,
  // and it rounds up to 0x6000. The highest file end is 0x3400 + 0x600 = 0x3A00, already a
  // multiple of 0x200.
  pe.sections.push_back(section_at(".text", 0x1000, 0x3F00, 0x400, 0x3000));
  pe.sections.push_back(section_at(".data", 0x5000, 0x580, 0x3400, 0x600));
  const LoadedPe loaded = load_pe(pe.build());
  // Raw sizes round up to 0x200 and virtual sizes to 0x1000. So 0x400 stays 0x400, 0x401 becomes
  // 0x600, and 0x1001 needs a second page, 0x2000. A need of 0 is accepted and gives a section of
  // size 0.
  const struct {
    uint32_t needed, raw_size, virt_size;
  } rows[] = {{0x123, 0x200, 0x1000}, {0x400, 0x400, 0x1000}, {0x401, 0x600, 0x1000},
              {0x1001, 0x1200, 0x2000}, {0, 0, 0}};
  for (const auto& r : rows) {
    const auto result = place(loaded, r.needed);
    ASSERT_EQ(result.status, 0) << result.out;
    // Success prints nothing even with verbose on; the "created" messages come from the later
    // steps.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.placed.raw_size, r.raw_size) << r.needed;
    EXPECT_EQ(result.placed.virt_size, r.virt_size) << r.needed;
    EXPECT_EQ(result.placed.rva, 0x6000u);
    EXPECT_EQ(result.placed.raw_addr, 0x3A00u);
    EXPECT_STREQ(result.placed.name, ".edata");
  }
}

// The new section goes behind the highest end of any section, in memory
// (raw or virtual size, whichever is larger) and in the file, whatever the
// table order.
TEST(PlaceNewSection, BehindEverySectionInMemoryAndInTheFile) {
  // The two maxima are independent and may come from different sections. With .bss at 0x2000 and
  // virtual size 0x1800, memory ends at 0x3800 and rounds to 0x4000, while the file place comes
  // from .text, 0x400 + 0x800 = 0xC00. A body of 0x7FF bytes ends at 0xBFF, which rounds to 0xC00.
  const struct {
    const char* what;
    std::vector<SectionSpec> sections;
    uint32_t rva, raw_addr;
  } cases[] = {
      {"table in address order", {section_at(".text", 0x1000, 0x800, 0x400, 0x800), section_at(".data", 0x2000, 0x100, 0xC00, 0x200)},
       0x3000, 0xE00},
      {"last section's virtual size reaches further than its raw size",
       {section_at(".text", 0x1000, 0x800, 0x400, 0x800), section_at(".data", 0x2000, 0x3800, 0xC00, 0x200)},
       0x6000, 0xE00},
      {"highest section is not the last in the table",
       {section_at(".data", 0x5000, 0x100, 0x1000, 0x200), section_at(".text", 0x1000, 0x800, 0x400, 0x800)},
       0x6000, 0x1200},
      {"last section without body (.bss, raw_addr 0)",
       {section_at(".text", 0x1000, 0x800, 0x400, 0x800), section_at(".bss", 0x2000, 0x1800, 0, 0)},
       0x4000, 0xC00},
      {"body end not aligned in the file",
       {section_at(".text", 0x1000, 0x800, 0x400, 0x7FF)}, 0x2000, 0xC00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder pe;
    pe.sections = c.sections;
    // Without these bytes the last case would end at 0xBFF, and the rounded place 0xC00 would lie
    // past the end of the file and be refused.
    pe.overlay = Bytes(0x200, 0xEE);  // room for a rounded-up body end
    const LoadedPe loaded = load_pe(pe.build());
    const auto result = place(loaded, 0x10);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.placed.rva, c.rva);
    EXPECT_EQ(result.placed.raw_addr, c.raw_addr);
  }
}

TEST(PlaceNewSection, RefusesFilesWithoutASoundPlace) {
  // A body end rounded up past the end of the file: the file is cut short.
  PeBuilder cut;
  cut.sections.push_back(section_at(".text", 0x1000, 0x800, 0x400, 0x7FF));
  Bytes cut_file = cut.build();
  // Pins the premise of the first case: the file is one byte shorter than the rounded body end
  // 0xC00.
  ASSERT_EQ(cut_file.size(), 0xBFFu);
  const LoadedPe cut_loaded = load_pe(cut_file);

  // Only sections without raw data: behind them is the DOS header.
  PeBuilder empty;
  empty.sections.push_back(section_at(".bss", 0x1000, 0x800, 0, 0));
  const LoadedPe empty_loaded = load_pe(empty.build());

  PeBuilder top;  // a section that reaches the end of the address space
  // 0xFFFFF000 + 0x1000 is exactly 2^32, which would wrap to RVA 0 in 32-bit arithmetic.
  top.sections.push_back(section_at(".text", 0xFFFFF000, 0x1000, 0x400, 0x200));
  const LoadedPe top_loaded = load_pe(top.build());

  // Two cases use this image with sizes that fail for different reasons. Rounding 0xFFFFFF01 up to
  // 0x200 gives 2^32 and would wrap to 0. The size 0x7FFFF000 still fits behind RVA 0x5000, but
  // 0x1A00 + 0x7FFFF000 = 0x80000A00 passes the 2 GB file limit, so the other message is expected.
  const LoadedPe normal = load_pe(three_sections().build());
  const struct {
    const char* what;
    // A reference into the locals above, so those images must be declared before the table and
    // outlive it.
    const LoadedPe& loaded;
    uint32_t needed;
    const char* out;
  } cases[] = {
      {"raw_addr beyond the end", cut_loaded, 0x10,
       "The PE file ends before its last section body does!\n"
       "File is truncated; a new section body would start beyond its end.\n"},
      {"no bodies", empty_loaded, 0x10,
       "The PE file has no section body to place a new section behind!\n"
       "All its sections are without raw data; add the new section manually.\n"},
      {"rva past 4 GB", top_loaded, 0x10,
       "Section '.edata' does not fit into the 32-bit address space!\n"
       "The sections of the file reach too far, or the section is too large.\n"},
      {"size that wraps when rounded", normal, 0xFFFFFF01,
       "Section '.edata' does not fit into the 32-bit address space!\n"
       "The sections of the file reach too far, or the section is too large.\n"},
      {"file beyond 2 GB", normal, 0x7FFFF000,
       "Adding section '.edata' would make the PE file larger than 2 GB!\n"
       "The file image is limited to 2 GB; make the section smaller.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = place(c.loaded, c.needed);
    EXPECT_EQ(result.status, -2);
    EXPECT_EQ(result.out, c.out);
  }

  // No sections at all (the header reader refuses such a file first).
  const LoadedPe unread(normal.file());
  // The image behind unread is built straight from the bytes, without load_pe. Its bytes hold
  // three sections but its record lists none, and the placement goes by the record.
  PeSectionInfo placed;
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto none = capture_output(
      [&] { return dirsmith::place_new_section(unread.image, *unread.peinfo, ".edata", 1, placed); });
  EXPECT_EQ(none.out,
            "The PE file has no sections!\n"
            "A new section is placed behind an existing one; add a section first.\n");
  EXPECT_EQ(none.result, -2);
}

// Takes the LoadedPe as non-const since the header is written into its image. The section passed
// in needs its addresses already set; this step does not choose them.
Captured<Status> add_header(LoadedPe& loaded, const PeSectionInfo& section) {
  ScopedFlag verbose(dirsmith::verbose, 1);
  return capture_output([&] { return dirsmith::add_pe_section_header_to_buf(loaded.image, section, *loaded.peinfo); });
}

// Builds by hand what a placement would deliver, so that the header and body steps can be tested
// alone and with values a placement would refuse. A name longer than the field is cut by snprintf
// and still ends in a zero.
PeSectionInfo new_section(const char* name, uint32_t rva, uint32_t virt_size, uint32_t raw_addr,
                          uint32_t raw_size) {
  PeSectionInfo s;
  std::snprintf(s.name, sizeof s.name, "%s", name);
  s.rva = rva;
  s.virt_size = virt_size;
  s.raw_addr = raw_addr;
  s.raw_size = raw_size;
  return s;
}

TEST(AddSectionHeader, AppendsTheHeaderAndRaisesCountAndSizeOfImage) {
  LoadedPe loaded = load_pe(three_sections().build());
  const Bytes before = loaded.file();
  // Makes sure that the later value 0x6000 is a real raise and not what the builder wrote.
  ASSERT_EQ(le32(before, kP + 0x50), 0x5000u);
  const auto added = add_header(loaded, new_section(".edata", 0x5000, 0x1000, 0x1A00, 0x200));
  ASSERT_EQ(added.result, 0);
  EXPECT_EQ(added.out, "Header for new PE section no 4, '.edata', created.\n");

  Bytes expected = before;
  // 0x178 + 3 * 40 = 0x1F0, the first free slot behind the three existing headers.
  const uint32_t header = kP + 0x78 + 16 * 8 + 3 * 40;
  // Multi-byte fields are little-endian: 0x00, 0x10 reads as 0x1000. The last four bytes form
  // 0x40000040, initialized data that may be read.
  const uint8_t written[40] = {'.', 'e', 'd', 'a', 't', 'a', 0, 0,                // Name
                               0x00, 0x10, 0, 0, 0x00, 0x50, 0, 0,                // VirtualSize, VirtualAddress
                               0x00, 0x02, 0, 0, 0x00, 0x1A, 0, 0,                // SizeOfRawData, PointerToRawData
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                // relocations, line numbers
                               0x40, 0, 0, 0x40};                                 // Characteristics
  std::copy(std::begin(written), std::end(written), expected.begin() + header);
  testing_support::put_le16(expected, kP + 6, 4);
  testing_support::put_le32(expected, kP + 0x50, 0x6000);  // rva + virt_size
  // Comparing the whole file shows that the header, the section count and SizeOfImage are the only
  // changes, and that the length stays the same because the header goes into the gap before the
  // first body.
  EXPECT_EQ(loaded.file(), expected);
}

TEST(AddSectionHeader, SizeOfImageIsNeverLowered) {
  PeBuilder pe = three_sections();
  // The new section ends at 0x5000 + 0x1000 = 0x6000, below this value, so the larger one has to
  // survive.
  pe.size_of_image = 0x9000;
  LoadedPe loaded = load_pe(pe.build());
  ASSERT_EQ(add_header(loaded, new_section(".edata", 0x5000, 0x1000, 0x1A00, 0x200)).result, 0);
  EXPECT_EQ(le32(loaded.file(), kP + 0x50), 0x9000u);
}

// Headers are slotted in by raw address, not just appended. The new body at 0x1000 comes after
// .early at 0x400 and before .late at 0x1400, so it becomes number 2 and the header of .late moves
// up by one slot.
TEST(AddSectionHeader, InsertsBeforeTheFirstBodyBehindTheNewOne) {
  // Table out of file order: the new body at 0x1000 lies before .late's.
  PeBuilder pe;
  pe.sections.push_back(section_at(".early", 0x1000, 0x200, 0x400, 0x200));
  pe.sections.push_back(section_at(".late", 0x2000, 0x200, 0x1400, 0x200));
  LoadedPe loaded = load_pe(pe.build());
  const Bytes before = loaded.file();
  const uint32_t table = kP + 0x78 + 16 * 8;
  const auto added = add_header(loaded, new_section("mid", 0x3000, 0x1000, 0x1000, 0x200));
  ASSERT_EQ(added.result, 0);
  EXPECT_EQ(added.out, "Header for new PE section no 2, 'mid', created.\n");
  const Bytes after = loaded.file();
  // The 40 bytes of the old second header must turn up unchanged in the third slot, since they
  // have to be moved before the new header is written over them.
  EXPECT_TRUE(std::equal(before.begin() + table + 40, before.begin() + table + 80, after.begin() + table + 80));
  // Offset 20 in a section header is PointerToRawData, which identifies the new section in the
  // second slot.
  EXPECT_EQ(le32(after, table + 40 + 20), 0x1000u);
  EXPECT_EQ(le16(after, kP + 6), 3u);
}

// The room check: the table may grow up to the first body, and a section
// without raw data has no body, wherever its PointerToRawData points.
TEST(AddSectionHeader, NeedsRoomBeforeTheFirstBody) {
  // 0x178 + 4 * 40 = 0x218. A first body at 0x218 just touches the grown table and is fine; one at
  // 0x217 would lose its first byte.
  const uint32_t table_end_after = kP + 0x78 + 16 * 8 + 4 * 40;  // 3 sections + 1
  // The last two rows separate the two meanings of raw address 0: with raw size 0 the section is
  // ignored, with a raw size it counts as a body at the very start of the file, and then no table
  // has room before it.
  const struct {
    const char* what;
    uint32_t first_body;
    bool bss_at_zero;            // a .bss with raw_addr 0, raw_size 0
    bool body_at_zero = false;   // a section with raw_size but raw_addr 0
    Status status;
  } cases[] = {
      {"end touches the first body", table_end_after, false, false, 0},
      {"one byte too many", table_end_after - 1, false, false, -2},
      {".bss with PointerToRawData 0 does not count", table_end_after, true, false, 0},
      {"a body at PointerToRawData 0 counts", 0x400, false, true, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder pe;
    pe.headers_size = c.first_body;
    pe.add_section(".text", 0x100, 0x200);
    pe.add_section(c.bss_at_zero ? ".bss" : ".data", 0x100, c.bss_at_zero ? 0 : 0x200);
    pe.add_section(".rdata", 0x100, 0x200);
    // Changed after all sections have been added, so that the builder's own placing of the others
    // is not affected.
    if (c.body_at_zero) pe.sections[1].raw_addr = 0;
    LoadedPe loaded = load_pe(pe.build());
    const Bytes before = loaded.file();
    const auto added = add_header(loaded, new_section(".edata", 0x8000, 0x1000, 0x2000, 0x200));
    EXPECT_EQ(added.result, c.status);
    if (c.status != 0) {
      EXPECT_EQ(added.out,
                "There's not enough free space to add new section header!\n"
                "Adding a new section header would overwrite body of first section.\n"
                " Add the new section manually, or reserve more space for section headers.\n");
      // A refusal has to come before the first write, or the file would be left with a
      // half-changed table.
      EXPECT_EQ(loaded.file(), before);
    } else {
      EXPECT_EQ(le16(loaded.file(), kP + 6), 4u);
    }
  }
}

TEST(AddSectionHeader, RefusesANameTakenWithTheSameCase) {
  PeBuilder pe = three_sections();
  // Takes the name the new section will ask for, by renaming the existing .data.
  pe.sections[2].name = ".edata";
  LoadedPe loaded = load_pe(pe.build());
  const Bytes before = loaded.file();
  const auto same = add_header(loaded, new_section(".edata", 0x5000, 0x1000, 0x1A00, 0x200));
  EXPECT_EQ(same.result, -2);
  EXPECT_EQ(same.out,
            "The PE file already contains a section named '.edata'!\n"
            "It is not possible to add two sections with same name.\n"
            " Old section must be renamed or removed first.\n");
  EXPECT_EQ(loaded.file(), before);
  // Names are compared byte by byte, so a different case makes a different name. This call also
  // shows that the image can still be used after the refusal.
  EXPECT_EQ(add_header(loaded, new_section(".EDATA", 0x5000, 0x1000, 0x1A00, 0x200)).result, 0);
}

TEST(AddSectionHeader, RefusesTheSixtyFourthSectionBeforeChangingAnything) {
  PeBuilder pe;
  // Gives the table ample room: 64 headers end at 0x178 + 64 * 40 = 0xB78. The refusal can then
  // come only from the section count, not from the room check.
  pe.headers_size = 0x1000;
  for (int i = 0; i < 63; ++i) pe.add_section(".s" + std::to_string(i), 0x10, 0x200);
  LoadedPe loaded = load_pe(pe.build());
  const Bytes before = loaded.file();
  // The raw address is the true end of the bodies, 0x1000 + 63 * 0x200 = 0x8E00, so the section is
  // otherwise a proper one.
  const auto added = add_header(loaded, new_section(".edata", 0x80000, 0x1000, 0x8E00, 0x200));
  EXPECT_EQ(added.result, -2);
  EXPECT_EQ(added.out,
            "The PE file has too many sections!\n"
            "Increasing MAX_SECTIONS_NUM to above 64 will fix this.\n");
  EXPECT_EQ(loaded.file(), before);
}

// Inserts only the bytes of the body; the header table is not written by this step, which lets the
// tests below use it without add_header.
Captured<Status> add_body(LoadedPe& loaded, const PeSectionInfo& section) {
  ScopedFlag verbose(dirsmith::verbose, 1);
  return capture_output(
      [&] { return dirsmith::add_pe_section_datablock_to_buf(loaded.image, section, *loaded.peinfo); });
}

TEST(AddSectionBody, InsertsZerosAndMovesTheOverlayBehindThem) {
  PeBuilder pe = three_sections();
  pe.overlay = {1, 2, 3, 4, 5};
  LoadedPe loaded = load_pe(pe.build());
  const Bytes before = loaded.file();
  // 0x1A00 bytes of headers and bodies plus the 5 overlay bytes.
  ASSERT_EQ(before.size(), 0x1A05u);
  const auto body = add_body(loaded, new_section(".edata", 0x5000, 0x1000, 0x1A00, 0x400));
  ASSERT_EQ(body.result, 0);
  EXPECT_EQ(body.out, "Body for PE section '.edata', created at RAW address 0x00001A00.\n");

  // The old bytes up to the insertion point, then 0x400 zeros up to 0x1E00, then the overlay,
  // which now starts 0x400 later.
  Bytes expected(before.begin(), before.begin() + 0x1A00);
  expected.resize(0x1E00, 0);
  expected.insert(expected.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(loaded.file(), expected);
  EXPECT_EQ(loaded.image.length, 0x1E05);
  // The zero slack is still there behind the file.
  ASSERT_EQ(loaded.image.bytes.size(), 0x1E05u + dirsmith::kImageSlack);
  EXPECT_TRUE(std::all_of(loaded.image.bytes.begin() + 0x1E05, loaded.image.bytes.end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST(AddSectionBody, RefusesWhatWouldLeaveTheBufferOrTheSize) {
  LoadedPe loaded = load_pe(three_sections().build());
  const Bytes before = loaded.file();
  // The file ends at 0x1A00. Inserting right there is allowed, but 0x1A01 would leave a hole of
  // one byte.
  const auto cut = add_body(loaded, new_section(".edata", 0x5000, 0x1000, 0x1A01, 0x200));
  EXPECT_EQ(cut.result, -2);
  EXPECT_EQ(cut.out,
            "The PE file ends before its last section body does!\n"
            "File is truncated; a new section body would start beyond its end.\n");
  // 0x1A00 + 0x7FFFE600 = 0x80000000, the first size that no longer fits a signed 32-bit length.
  const auto huge = add_body(loaded, new_section(".edata", 0x5000, 0x1000, 0x1A00, 0x7FFFE600));
  EXPECT_EQ(huge.result, -2);
  EXPECT_EQ(huge.out,
            "Adding section '.edata' would make the PE file larger than 2 GB!\n"
            "The file image is limited to 2 GB; make the section smaller.\n");
  EXPECT_EQ(loaded.file(), before);
}

// File offsets into the moved bytes move with them; offsets before the
// insertion point, zeros ("none") and offsets past the end stay.
TEST(AddSectionBody, FollowsUpFileOffsetsIntoTheMovedBytes) {
  PeBuilder pe;
  pe.add_section(".text", 0x1000, 0x400);                     // raw 0x400
  SectionSpec& rdata = pe.add_section(".rdata", 0x200, 0x200);  // raw 0x800, rva 0x2000
  Bytes debug;
  // One debug entry per rule, with the new body going in at 0xA00 and the file ending at 0xAC0:
  // before the insertion point, exactly on it, zero, behind it, and far past the end.
  for (const uint32_t pointer : {0x0810u, 0xA00u, 0u, 0xA40u, 0xFFFF0000u}) {
    const Bytes entry = testing_support::debug_directory_entry(pointer);
    debug.insert(debug.end(), entry.begin(), entry.end());
  }
  rdata.body = Bytes(0x10, 0xAB);
  rdata.body.insert(rdata.body.end(), debug.begin(), debug.end());
  // RVA 0x2010 is 0x10 into .rdata, which maps to file offset 0x810, just behind the 0x10 filler
  // bytes. The directory has to be found through the section table, as its entry holds an RVA.
  pe.data_dirs[6] = {0x2010, static_cast<uint32_t>(debug.size())};
  // Unlike the other directories, entry 4 holds a file offset and not an RVA, so it has to move
  // with the bytes: 0xA80 + 0x200 = 0xC80.
  pe.data_dirs[4] = {0xA80, 0x40};            // certificate table: a file offset
  pe.pointer_to_symbol_table = 0xA00;         // right at the insertion point
  pe.overlay = Bytes(0xC0, 0x5A);             // symbol table, debug data, certificate
  LoadedPe loaded = load_pe(pe.build());
  ASSERT_EQ(loaded.image.length, 0xAC0);
  ASSERT_EQ(add_body(loaded, new_section(".edata", 0x3000, 0x1000, 0xA00, 0x200)).result, 0);
  const Bytes after = loaded.file();

  // An offset equal to the insertion point counts as moved, because the byte that stood there now
  // starts behind the new body.
  EXPECT_EQ(le32(after, kP + 0x0C), 0xC00u);
  EXPECT_EQ(le32(after, kP + 0x78 + 4 * 8), 0xC80u);
  EXPECT_EQ(le32(after, kP + 0x78 + 4 * 8 + 4), 0x40u);  // the size stays
  const uint32_t entries = 0x800 + 0x10;
  // Each entry takes 28 bytes and has its file pointer at offset 24. Pointers into the moved range
  // gain 0x200, so 0xA40 becomes 0xC40.
  EXPECT_EQ(le32(after, entries + 0 * 28 + 24), 0x0810u);      // inside .rdata, before the new body
  EXPECT_EQ(le32(after, entries + 1 * 28 + 24), 0xC00u);
  EXPECT_EQ(le32(after, entries + 2 * 28 + 24), 0u);
  EXPECT_EQ(le32(after, entries + 3 * 28 + 24), 0xC40u);
  EXPECT_EQ(le32(after, entries + 4 * 28 + 24), 0xFFFF0000u);  // points at nothing in the file
}

TEST(AddSectionBody, LeavesADebugDirectoryItCannotFindAlone) {
  // In each row the directory cannot be read in full from a section's raw data. The raw part of
  // .rdata covers RVA 0x2000 to 0x2200: 0x2300 lies only in its virtual size of 0x400, and 0x21F0
  // + 4 * 28 = 0x2260 runs over the end.
  const struct {
    const char* what;
    uint32_t count;     // data directory entries
    uint32_t dir_rva;   // debug directory RVA
    uint32_t dir_size;
  } cases[] = {
      {"directory without entry 6", 6, 0x2010, 28},
      {"RVA in no section", 16, 0x9000, 28},
      {"RVA in the virtual tail of the section", 16, 0x2300, 28},
      {"size running past the section's raw data", 16, 0x21F0, 28 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder pe;
    pe.data_dir_count = c.count;
    pe.add_section(".text", 0x1000, 0x400);
    SectionSpec& rdata = pe.add_section(".rdata", 0x400, 0x200);  // raw 0x800..0xA00
    rdata.body = Bytes(0x200, 0);
    // A genuine entry whose pointer would change from 0xA00 to 0xC00 if it were followed up, so a
    // wrongly accepted directory would show in the comparison. It sits at RVA 0x2010, where the
    // first row points.
    const Bytes entry = testing_support::debug_directory_entry(0xA00);
    std::copy(entry.begin(), entry.end(), rdata.body.begin() + 0x10);
    pe.data_dirs[6] = {c.dir_rva, c.dir_size};
    pe.overlay = Bytes(0x40, 0x5A);
    LoadedPe loaded = load_pe(pe.build());
    const Bytes before = loaded.file();
    ASSERT_EQ(add_body(loaded, new_section(".edata", 0x3000, 0x1000, 0xA00, 0x200)).result, 0);
    const Bytes after = loaded.file();
    // Only the part before the insertion point is compared, as the bytes behind it move. It covers
    // the headers as well as .rdata.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0xA00, after.begin()));
  }
}

// Checks the order by its messages: header, body, then data directory. The placement comes first
// and is silent. The arguments after the name are the content size 0x123, the directory entry 5
// and the size 0x11C to store in that entry.
TEST(CreatePeSection, RunsTheWholeSequence) {
  PeBuilder pe = three_sections();
  pe.overlay = {9, 9};
  LoadedPe loaded = load_pe(pe.build());
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto create = capture_output(
      [&] { return dirsmith::create_pe_section(loaded.image, *loaded.peinfo, ".reloc", 0x123, 5, 0x11C); });
  ASSERT_EQ(create.result, 0) << create.out;
  EXPECT_EQ(create.out,
            "Header for new PE section no 4, '.reloc', created.\n"
            "Body for PE section '.reloc', created at RAW address 0x00001A00.\n"
            "PE data directory no 5 set to RVA=00005000h.\n");

  // The record holds the new section in its slot.
  ASSERT_EQ(loaded.peinfo->sections_count, 4);
  // Sections in the record are numbered from 1, so the fourth is at index 4 and matches the "no 4"
  // in the message.
  const PeSectionInfo& created = *loaded.peinfo->sections[4];
  EXPECT_STREQ(created.name, ".reloc");
  EXPECT_EQ(created.rva, 0x5000u);
  EXPECT_EQ(created.raw_addr, 0x1A00u);
  EXPECT_EQ(created.raw_size, 0x200u);
  EXPECT_EQ(created.virt_size, 0x1000u);

  const Bytes after = loaded.file();
  // 0x1A02 bytes before, plus the content size 0x123 rounded up to 0x200.
  EXPECT_EQ(after.size(), 0x1C02u);
  // The entry is set once, with the size of the table the caller writes
  // next, neither the content's rounded size nor the section's.
  EXPECT_EQ(le32(after, kP + 0x78 + 5 * 8), 0x5000u);
  EXPECT_EQ(le32(after, kP + 0x78 + 5 * 8 + 4), 0x11Cu);
  EXPECT_EQ(le32(after, kP + 0x50), 0x6000u);
  // The overlay has moved from 0x1A00 to 0x1C00, behind the new body.
  EXPECT_EQ(after[0x1C00], 9);

  // The changed image reads back as what the record says.
  const LoadedPe reread = load_pe(loaded.file());
  ASSERT_EQ(reread.peinfo->sections_count, 4);
  EXPECT_EQ(reread.peinfo->sections[4]->rva, 0x5000u);
}

TEST(CreatePeSection, StopsAtTheFirstFailure) {
  PeBuilder pe = three_sections();
  // Leaves entries 0 to 4, so entry 5 is the first one missing.
  pe.data_dir_count = 5;
  LoadedPe loaded = load_pe(pe.build());
  // With verbose at 0 the success messages and the second line of each error are left out, so the
  // expected text is the error's first line alone.
  ScopedFlag verbose(dirsmith::verbose, 0);
  // Entry 5 does not exist: the last step fails and says so.
  const auto no_entry = capture_output(
      [&] { return dirsmith::create_pe_section(loaded.image, *loaded.peinfo, ".reloc", 0x10, 5, 8); });
  EXPECT_EQ(no_entry.out, "The PE file data directory doesn't have entry no 5!\n");
  EXPECT_EQ(no_entry.result, -2);

  // A failing placement changes nothing.
  PeBuilder cut;
  cut.sections.push_back(section_at(".text", 0x1000, 0x800, 0x400, 0x7FF));
  LoadedPe cut_loaded = load_pe(cut.build());
  const Bytes before = cut_loaded.file();
  const auto cut_short = capture_output(
      [&] { return dirsmith::create_pe_section(cut_loaded.image, *cut_loaded.peinfo, ".edata", 0x10, 0, 0x10); });
  EXPECT_EQ(cut_short.out, "The PE file ends before its last section body does!\n");
  EXPECT_EQ(cut_short.result, -2);
  // The placement runs before the header and body steps, so when it fails nothing has been written
  // yet.
  EXPECT_EQ(cut_loaded.file(), before);
}

}  // namespace
