/*
 * Builds small PE files in memory, runs the export section writer on them, and compares its
 * status, printed text and output bytes with values worked out by hand. PeBuilder makes the input,
 * Job loads it and fills its export list, and Job::run calls the writer with output captured,
 * after which the tests read fields back from the job's bytes. Expected offsets rest on one
 * layout: a 40-byte directory, 10 bytes of tables per export, 8 bytes of module name, then the
 * names with their NULs. Two tests call the content writer directly to reach states that the outer
 * call would refuse or avoid.
 */
#include "pe/export_section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_output.h"
#include "loaded_pe.h"
#include "objdump_relocations.h"
#include "pe_builder.h"
#include "run_flags.h"
#include "run_program.h"

namespace {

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

// Offset of the PE signature in the built files. Header fields below are addressed from it, such
// as kP + 6 for the section count and kP + 0x50 for the image size.
constexpr uint32_t kP = 0x80;
// Entry 0 of the data directories, the export table's rva followed by its size. In a 32-bit PE the
// directories start 0x78 bytes behind the signature: 4 + 20 for signature and file header, then
// 0x60 into the optional header.
constexpr uint32_t kDataDir = kP + 0x78;
// 51 characters, which the writer puts at the very end of a section whose free tail can hold them.
// The literal 51 in the tests below is this length, so the two must change together.
const std::string kEndText = "Blessed are those who have not seen and yet believe";

// segment counts sections from 1, in the order they were added to the PeBuilder; offset is
// relative to that section's rva.
struct Export {
  uint16_t segment;
  uint32_t offset;
  std::string name;
};

// A PE file with its headers read and an export list, as the program has
// them when it builds the export section.
struct Job : LoadedPe {
  // The entries go into the slots in the order given and are not sorted here, so a test that
  // depends on name order must list its exports in that order. Source and destination names are
  // the same, as no prefix is involved.
  Job(const Bytes& file, const std::vector<Export>& exports) : LoadedPe(load_pe(file)) {
    for (const auto& e : exports) {
      dirsmith::ExportEntry* entry = dirsmith::new_export_entry(peinfo->exports, peinfo->exports_count++);
      entry->segment = e.segment;
      entry->offset = e.offset;
      dirsmith::set_export_names(peinfo->exports, *entry, e.name.c_str(), e.name.c_str());
    }
  }
  // The file with the export directory's TimeDateStamp, the one field
  // that changes from run to run, set to zero.
  Bytes masked_file(uint32_t section_raw) const {
    // section_raw is the file offset of the export directory; its TimeDateStamp is the second
    // 32-bit field, hence + 4. The zeroing happens in a local copy, so the job's own file keeps
    // its stamp.
    Bytes bytes = file();
    testing_support::put_le32(bytes, section_raw + 4, 0);
    return bytes;
  }

  // Runs the whole create-or-update step on this job's image. The verbose flag is a global, so
  // ScopedFlag holds it at the wanted value just for this call and one test's setting does not
  // leak into the next. The text is handed out even when the status is an error, since the refusal
  // tests compare both.
  Status run(const char* modname, int verbose, std::string* out = nullptr) {
    ScopedFlag mode(dirsmith::verbose, verbose);
    const auto created =
        capture_output([&] { return dirsmith::create_or_update_export_section(image, modname, *peinfo); });
    if (out != nullptr) *out = created.out;
    return created.result;
  }
};

// The common input. The raw data ends at 0x1800 + 0x200 = 0x1A00 and the last section starts at
// rva 0x4000, so a fourth section lands at raw 0x1A00 and rva 0x5000. The tests use these two
// numbers as literals, so changing a size here shifts their expectations.
PeBuilder three_sections() {
  PeBuilder pe;
  pe.add_section(".text", 0x1234, 0x1400);  // rva 0x1000
  pe.add_section(".bss", 0x800, 0);         // rva 0x3000
  pe.add_section(".data", 0x100, 0x200);    // rva 0x4000, raw 0x1800
  return pe;
}

// Names of n exports that take `each` characters: e0000..., sorted.
std::vector<Export> numbered_exports(int n, size_t each) {
  // Zero padding keeps the names in strcmp order up to e9999. With `each` below 5 the last digits
  // are cut and names repeat: at 4, e0000 to e0009 would all become "e000".
  std::vector<Export> exports;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%04d", i);
    exports.push_back({1, static_cast<uint32_t>(0x10 * i), std::string(name).substr(0, each)});
  }
  return exports;
}

// With one export the fixed part is 40 + 10 + 8 = 58 bytes, and "Run" with its NUL makes 62. The
// new section has 512 bytes, which leaves 450 free.
TEST(ExportSection, CreatesTheSixtyTwoByteExample) {
  Job job(three_sections().build(), {{1, 0x10, "Run"}});
  std::string out;
  ASSERT_EQ(job.run("game", 0, &out), 0) << out;
  EXPECT_EQ(out,
            "Export section '.edata' located at RAW 00001A00h.\n"
            "Created 1 function export names in .DLL.\n"
            "Used 62 bytes in the export section; 450 remain free.\n");

  const Bytes file = job.masked_file(0x1A00);
  ASSERT_EQ(file.size(), 0x1C00u);
  // The pointers are rvas, so each is 0x5000 plus an offset in this array: the module name at 50
  // gives 0x5032, the address table at 40 gives 0x5028. The ordinal table lies between the address
  // table and the name pointers, which puts the latter at 46, not on a 4-byte boundary.
  Bytes expected = {
      0, 0, 0, 0,           0, 0, 0, 0,           0, 0, 0, 0,           0x32, 0x50, 0, 0,  // ..., Name
      1, 0, 0, 0,           1, 0, 0, 0,           1, 0, 0, 0,           0x28, 0x50, 0, 0,  // Base, counts, functions
      0x2E, 0x50, 0, 0,     0x2C, 0x50, 0, 0,                                              // names, ordinals
      0x10, 0x10, 0, 0,                                                                    // 40: address table
      0, 0,                                                                                // 44: ordinal table
      0x3A, 0x50, 0, 0,                                                                    // 46: name pointers
      'g', 'a', 'm', 'e', 0, 0, 0, 0,                                                      // 50: module name
      'R', 'u', 'n', 0};                                                                   // 58: the name
  ASSERT_EQ(expected.size(), 62u);
  // Zeros up to byte 461, then the 51 bytes of the end text, fill the section to exactly 0x200.
  expected.resize(0x200 - kEndText.size(), 0);
  expected.insert(expected.end(), kEndText.begin(), kEndText.end());
  EXPECT_EQ(Bytes(file.begin() + 0x1A00, file.end()), expected);

  EXPECT_EQ(le32(file, kDataDir), 0x5000u);
  EXPECT_EQ(le32(file, kDataDir + 4), 62u);  // the export data, not the section
  EXPECT_EQ(le16(file, kP + 6), 4u);
  EXPECT_EQ(le32(file, kP + 0x50), 0x6000u);
  EXPECT_EQ(job.peinfo->exports[0]->name_rva, 0x503Au);
  // The TimeDateStamp is the time of the run.
  const auto stamp = le32(job.file(), 0x1A00 + 4);
  // The subtraction is unsigned, so a stamp later than `now` wraps to a huge number and fails as
  // well. Up to ten minutes of age are allowed.
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_LE(now - stamp, 600u);
}

// Two exports take 40 + 20 + 8 = 68 bytes, and "Run" and "Stop" with their NULs add 4 + 5, giving
// 77. The first three messages come from creating the section; the tests with an existing one do
// not get them.
TEST(ExportSection, VerboseRunPrintsEveryStep) {
  Job job(three_sections().build(), {{1, 0x10, "Run"}, {1, 0x20, "Stop"}});
  std::string out;
  ASSERT_EQ(job.run("game", 1, &out), 0);
  EXPECT_EQ(out,
            "Header for new PE section no 4, '.edata', created.\n"
            "Body for PE section '.edata', created at RAW address 0x00001A00.\n"
            "PE data directory no 0 set to RVA=00005000h.\n"
            "Export section '.edata' located at RAW 00001A00h.\n"
            "Section size is 512 bytes (00000200h).\n"
            "Created 2 function export names in .DLL.\n"
            "Export section header updated.\n"
            "Created 2 function export ordinals in .DLL.\n"
            "Created 2 function addresses in .DLL.\n"
            "Placed 2 function name offsets in .DLL.\n"
            "Used 77 bytes in the export section; 435 remain free.\n");
}

TEST(ExportSection, EmptyListStillGivesASection) {
  Job job(three_sections().build(), {});
  ASSERT_EQ(job.run("lib", 0), 0);
  const Bytes file = job.masked_file(0x1A00);
  const uint32_t dir = 0x1A00;
  EXPECT_EQ(le32(file, dir + 20), 0u);
  EXPECT_EQ(le32(file, dir + 24), 0u);
  // With no exports the three tables have length zero, so their pointers and the module name
  // pointer all fall on offset 40, just behind the directory. The size is then 40 + 8 = 48.
  for (const uint32_t field : {12u, 28u, 32u, 36u}) EXPECT_EQ(le32(file, dir + field), 0x5028u) << field;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[dir + 40])), "lib");
  EXPECT_EQ(le32(file, kDataDir + 4), 48u);
}

// The address of an export is the rva of the section in slot (segment AND
// 63) plus the offset; slot 0 is the placeholder at 0x0F000000.
TEST(ExportSection, AddressesFollowTheSegmentRule) {
  // Segment 65 AND 63 is 1, so "c" resolves in .text to 0x1000 + 0x20 = 0x1020, while segment 3 is
  // .data at 0x4000.
  Job job(three_sections().build(), {{0, 0x44, "a"}, {1, 0x10, "b"}, {65, 0x20, "c"}, {3, 0x30, "d"}});
  ASSERT_EQ(job.run("m", 0), 0);
  const Bytes file = job.file();
  const uint32_t table = 0x1A00 + 40;
  EXPECT_EQ(le32(file, table + 0), 0x0F000044u);
  EXPECT_EQ(le32(file, table + 4), 0x1010u);
  EXPECT_EQ(le32(file, table + 8), 0x1020u);
  EXPECT_EQ(le32(file, table + 12), 0x4030u);
  // The ordinal table follows four 4-byte addresses, hence + 16. It holds indexes counted from 0,
  // to which a reader adds the directory's Base of 1.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(le16(file, 0x1A00 + 40 + 16 + 2 * i), i);
}

TEST(ExportSection, RefusesASegmentWithoutSection) {
  // An existing section, so that nothing is created before the check.
  std::string out;
  PeBuilder pe = three_sections();
  pe.add_section(".edata", 0x1000, 0x1000);
  // With .edata added the file has four sections, so segment 5 is the first number past the end.
  // The message counts entries from 0, which makes "b" entry 1.
  Job reuse(pe.build(), {{1, 0x10, "a"}, {5, 0x20, "b"}});
  const Bytes reuse_before = reuse.file();
  ASSERT_EQ(reuse.run("m", 1, &out), -2);
  EXPECT_EQ(out,
            "Export section '.edata' located at RAW 00001A00h.\n"
            "Section size is 4096 bytes (00001000h).\n"
            "Export entry 1 names segment 0005, but the file has only 4 sections!\n"
            "Fix the .MAP file so that every segment names a section of the PE file.\n");
  EXPECT_EQ(reuse.file(), reuse_before);
}

// A new section is asked for the fixed part + 255 bytes at least, so short
// names never make the writer refuse the section it has just created.
TEST(ExportSection, NewSectionAlwaysHasRoomForTheNames) {
  // The counts sit around a rounding step. For 20 exports the fixed part is 248, and 248 + 255 =
  // 503 fits in 0x200 bytes; for 21 it is 258, and 513 needs 0x400, although just 384 bytes get
  // used. With 200 exports the names take 1200 bytes, far beyond the 255 minimum, so the section
  // must grow with the real length too.
  for (const int n : {20, 21, 200}) {
    SCOPED_TRACE(n);
    Job job(three_sections().build(), numbered_exports(n, 5));  // 21 x 6 = 126 bytes of names
    std::string out;
    ASSERT_EQ(job.run("game", 0, &out), 0) << out;
    const Bytes file = job.file();
    const uint32_t fixed = 40 + 10 * n + 8;
    const uint32_t used = fixed + 6 * n;
    EXPECT_EQ(le32(file, kDataDir + 4), used);
    // SizeOfRawData, 16 bytes into the fourth section header; the section table follows the 16
    // data directories of 8 bytes.
    const uint32_t raw_size = le32(file, kP + 0x78 + 16 * 8 + 3 * 40 + 16);
    EXPECT_GE(raw_size, fixed + 255);
    EXPECT_EQ(raw_size % 0x200, 0u);
    EXPECT_EQ(le32(file, 0x1A00 + 24), static_cast<uint32_t>(n));
  }
}

// An existing section is measured as written: the size test first, then the
// 255-byte rule, and it keeps its header and data directory entry.
TEST(ExportSection, ExistingSectionSizeAndNameRoom) {
  const auto exports = numbered_exports(21, 5);
  const uint32_t needed = 40 + 210 + 8 + 21 * 6;  // 384
  // For 21 exports the fixed part is 258 bytes. A size of 383 fails the plain size test before the
  // section is even located. 384 holds everything but leaves 126 bytes for names, and 512 leaves
  // 254, so both break the 255-byte rule; 513 leaves exactly 255 and passes.
  const struct {
    uint32_t raw_size;
    Status status;
    const char* out;
  } cases[] = {
      {needed - 1, -2,
       "Export section '.edata' has only 383 bytes, but 384 bytes are needed.\n"
       "Section is too small. Remove some MAP entries,\n or delete the section to allow its re-creation.\n"},
      {needed, -2,
       "Export section '.edata' located at RAW 00001A00h.\n"
       "Section size is 384 bytes (00000180h).\n"
       "Cannot put 21 entries in small export section!\n"
       "Cut the .MAP file or make bigger section to fix this.\n"},
      {0x200, -2,  // 254 bytes beyond the fixed part
       "Export section '.edata' located at RAW 00001A00h.\n"
       "Section size is 512 bytes (00000200h).\n"
       "Cannot put 21 entries in small export section!\n"
       "Cut the .MAP file or make bigger section to fix this.\n"},
      {0x201, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_size);
    PeBuilder pe = three_sections();
    // The mixed-case name shows that the section is found without regard to case, and the 0xCC
    // fill makes bytes the writer left alone visible.
    pe.add_section(".EData", 0x1000, c.raw_size, Bytes(c.raw_size, 0xCC));
    // Values that match no section. If the writer touched the directory entry of an existing
    // section, the header comparison below would fail.
    pe.data_dirs[0] = {0x7777, 0x8888};
    Job job(pe.build(), exports);
    const Bytes before = job.file();
    std::string out;
    EXPECT_EQ(job.run("game", 1, &out), c.status);
    if (c.out != nullptr) {
      EXPECT_EQ(out, c.out);
      // A refusal must come before the first write, so the file has to be identical to its input.
      EXPECT_EQ(job.file(), before);
      continue;
    }
    const Bytes after = job.masked_file(0x1A00);
    // Only the body changed; header, count and directory entry stay.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x1A00, after.begin()));
    EXPECT_EQ(le32(after, 0x1A00 + 12), 0x5000u + 40 + 210);
    EXPECT_EQ(le32(after, 0x1A00 + 24), 21u);
    // The names end at 384, which leaves 129 bytes: 78 zeros and then the 51 of the end text.
    const Bytes tail(after.begin() + 0x1A00 + needed, after.end());
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end() - 51, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(tail.end() - 51, tail.end()), kEndText);
    EXPECT_EQ(after.size(), before.size());
  }
}

TEST(ExportSection, ReusedSectionIsRewrittenFromTheStartAndTailZeroed) {
  PeBuilder pe = three_sections();
  pe.add_section(".edata", 0x1000, 0x400, Bytes(0x400, 0xCC));
  pe.data_dirs[0] = {0x5000, 0x1000};
  Job job(pe.build(), {{1, 0x10, "Run"}});
  std::string out;
  ASSERT_EQ(job.run("game", 0, &out), 0);
  EXPECT_EQ(out,
            "Export section '.edata' located at RAW 00001A00h.\n"
            "Created 1 function export names in .DLL.\n"
            "Used 62 bytes in the export section; 962 remain free.\n");
  const Bytes file = job.file();
  const Bytes body(file.begin() + 0x1A00, file.end());
  // The directory's first field was 0xCCCCCCCC beforehand, so a zero here proves that it was
  // written and not skipped.
  EXPECT_EQ(le32(body, 0), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&body[58])), "Run");
  EXPECT_TRUE(std::all_of(body.begin() + 62, body.end() - 51, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::string(body.end() - 51, body.end()), kEndText);
  EXPECT_EQ(le32(file, kDataDir), 0x5000u);
  // For a reused section the entry keeps its old size of 0x1000, unlike a new one, whose size is
  // set to the 62 bytes in use.
  EXPECT_EQ(le32(file, kDataDir + 4), 0x1000u);  // as written
}

TEST(ExportSection, FewerThanFiftyOneBytesLeftKeepTheirContent) {
  // 300 bytes of names leave 10 bytes behind them in a 0x200 section.
  std::vector<Export> exports;
  // Each name is 149 characters plus NUL. The section of 378 bytes leaves 310 behind the fixed 68,
  // so the 255-byte rule is met and the run gets as far as the tail.
  for (int i = 0; i < 2; ++i) exports.push_back({1, 0x10u * i, std::string(149, static_cast<char>('a' + i))});
  const uint32_t used = 40 + 20 + 8 + 300;  // 368
  PeBuilder pe = three_sections();
  pe.add_section(".edata", 0x1000, used + 10, Bytes(used + 10, 0xCC));
  Job job(pe.build(), exports);
  ASSERT_EQ(job.run("game", 0), 0);
  const Bytes file = job.file();
  // Ten bytes cannot hold the end text, and in that case the tail is not zeroed either.
  EXPECT_EQ(Bytes(file.begin() + 0x1A00 + used, file.end()), Bytes(10, 0xCC));
}

TEST(ExportSection, TwoRunsDifferOnlyInTheTimeStamp) {
  const Bytes input = three_sections().build();
  const auto exports = numbered_exports(7, 5);
  // Each run gets a job of its own, because a run changes the image. The stamps are masked since
  // the clock may tick between the two.
  Job first(input, exports);
  Job second(input, exports);
  ASSERT_EQ(first.run("game", 0), 0);
  ASSERT_EQ(second.run("game", 0), 0);
  EXPECT_EQ(first.masked_file(0x1A00), second.masked_file(0x1A00));
}

TEST(ExportSection, CreationFailureIsPassedUp) {
  PeBuilder pe;
  // The headers end at 0x1F0, right behind the third section header, so a fourth one of 40 bytes
  // has no place. The status and message of the creation step must reach the caller unchanged.
  pe.headers_size = kP + 0x78 + 16 * 8 + 3 * 40;  // no room for a fourth header
  pe.add_section(".text", 0x100, 0x200);
  pe.add_section(".data", 0x100, 0x200);
  pe.add_section(".rdata", 0x100, 0x200);
  Job job(pe.build(), {{1, 0x10, "Run"}});
  std::string out;
  EXPECT_EQ(job.run("game", 0, &out), -2);
  EXPECT_EQ(out, "There's not enough free space to add new section header!\n");
}

TEST(UpdateExportContent, NamesThatRunOutOfRoomLeaveTheList) {
  // A section too small for all names, written to directly: the first name
  // that does not fit and all behind it are dropped.
  std::vector<Export> exports = {{1, 0x10, std::string(200, 'a')}, {1, 0x20, std::string(60, 'b')},
                                 {1, 0x30, "c"}};
  const uint32_t fixed = 40 + 30 + 8;
  PeBuilder pe = three_sections();
  pe.add_section(".edata", 0x1000, fixed + 255, Bytes(fixed + 255, 0xCC));
  Job job(pe.build(), exports);
  ScopedFlag verbose(dirsmith::verbose, 1);
  const auto updated =
      capture_output([&] { return dirsmith::update_pe_export_section_content(job.image, "game", *job.peinfo); });
  ASSERT_EQ(updated.result, 0);
  EXPECT_EQ(updated.out,
            "Export section '.edata' located at RAW 00001A00h.\n"
            "Section size is 333 bytes (0000014Dh).\n"
            "Function names space exceeded on func. 1!\n"
            "Cut the .MAP file or make bigger section to fix this.\n"
            "Created 1 function export names in .DLL.\n"
            "Export section header updated.\n"
            "Created 3 function export ordinals in .DLL.\n"
            "Created 3 function addresses in .DLL.\n"
            "Placed 3 function name offsets in .DLL.\n"
            "Used 279 bytes in the export section; 54 remain free.\n");
  EXPECT_NE(job.peinfo->exports[0], nullptr);
  // The first name takes 201 of the 255 bytes, and 61 more would make 262. "c" would still fit in
  // the 54 left, but it is dropped as well, so the names kept are an unbroken run from the start
  // of the list.
  EXPECT_EQ(job.peinfo->exports[1], nullptr);
  EXPECT_EQ(job.peinfo->exports[2], nullptr);
  const Bytes body(job.image.bytes.begin() + 0x1A00, job.image.bytes.begin() + 0x1A00 + fixed + 255);
  // Both counts in the directory are lowered to 1, while the tables keep the layout for three
  // exports. The name pointers therefore still start at 40 + 12 + 6 = 58, and the first name at
  // 78.
  EXPECT_EQ(le32(body, 20), 1u);
  EXPECT_EQ(le32(body, 24), 1u);
  // The tables keep three slots; the dropped ones are 0.
  EXPECT_EQ(le32(body, 40), 0x1010u);
  EXPECT_EQ(le32(body, 44), 0u);
  EXPECT_EQ(le32(body, 48), 0u);
  EXPECT_EQ(le32(body, 40 + 18), 0x5000u + fixed);
  EXPECT_EQ(le32(body, 40 + 22), 0u);
  EXPECT_EQ(std::string(body.end() - 51, body.end()), kEndText);
}

TEST(UpdateExportContent, RefusesAMissingOrCutSection) {
  {
    Job job(three_sections().build(), {});
    ScopedFlag verbose(dirsmith::verbose, 1);
    const auto missing =
        capture_output([&] { return dirsmith::update_pe_export_section_content(job.image, "m", *job.peinfo); });
    EXPECT_EQ(missing.out,
              "Cannot locate entry '.edata' in section headers!\n"
              "Create the export section, or rename it to fix the problem.\n");
    EXPECT_EQ(missing.result, -2);
  }
  // The section table says the body is longer than the file.
  PeBuilder pe = three_sections();
  pe.add_section(".edata", 0x1000, 0x400);
  Bytes file = pe.build();
  // One missing byte is enough: the body must lie in the file completely.
  file.resize(file.size() - 1);
  Job job(file, {});
  std::string out;
  EXPECT_EQ(job.run("m", 1, &out), -2);
  EXPECT_EQ(out,
            "Export section '.edata' located at RAW 00001A00h.\n"
            "Section size is 1024 bytes (00000400h).\n"
            "Export section '.edata' overlaps the headers or lies outside the file!\n"
            "File is truncated or its section table is damaged.\n");
}

TEST(UpdateExportContent, NeverWritesOverTheHeaders) {
  // PointerToRawData 0 (or anything inside the section table) would put the
  // export directory over the DOS and PE headers.
  const uint32_t table_end = kP + 0x78 + 16 * 8 + 4 * 40;
  for (const uint32_t raw_addr : {0u, table_end - 1, table_end}) {
    SCOPED_TRACE(raw_addr);
    PeBuilder pe = three_sections();
    pe.add_section(".edata", 0x1000, 0x200);
    Bytes file = pe.build();
    // Overwrites PointerToRawData, 20 bytes into the fourth section header. The table ends at
    // 0x218, so 0x217 is the last address refused and 0x218 the first accepted.
    testing_support::put_le32(file, pe.section_header_offset(3) + 20, raw_addr);
    Job job(file, {{1, 0x10, "Run"}});
    const Bytes before = job.file();
    std::string out;
    const Status status = job.run("m", 0, &out);
    if (raw_addr < table_end) {
      EXPECT_EQ(status, -2);
      EXPECT_EQ(out,
                std::string("Export section '.edata' located at RAW ") + (raw_addr == 0 ? "00000000" : "00000217") +
                    "h.\nExport section '.edata' overlaps the headers or lies outside the file!\n");
      EXPECT_EQ(job.file(), before);
    } else {
      EXPECT_EQ(status, 0) << out;
      const Bytes after = job.file();
      // In the accepted case the body starts directly behind the section table, so an equal prefix
      // shows that nothing was written before it.
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + table_end, after.begin()));
    }
  }
}

// An independent decoder reads the table back: objdump must list every
// name with its ordinal and address, and must not complain about the
// directory's size.
TEST(ExportSectionPeer, ObjdumpListsTheExports) {
  // Without a usable objdump on the machine the test is skipped, not failed.
  const std::string objdump = testing_support::find_pe_objdump();
  if (objdump.empty()) GTEST_SKIP() << "no objdump for this build";

  PeBuilder pe = three_sections();
  pe.characteristics = 0x210E;  // a DLL
  // Listed in strcmp order, with '_' behind the capitals. Four exports put the module name at 40 +
  // 40 = 0x50, which is the 00005050 in the listing, and Gamma in segment 3 gets 0x4000 + 8 =
  // 4008.
  Job job(pe.build(), {{1, 0x10, "Alpha"}, {1, 0x234, "Beta"}, {3, 0x8, "Gamma"}, {1, 0x40, "_start@4"}});
  ASSERT_EQ(job.run("peerlib", 0), 0);
  testing_support::TempDir dir;
  testing_support::write_bytes(dir.file("peer.dll"), job.file());
  const auto result = testing_support::run_program(objdump, {"-p", "peer.dll"}, dir.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string& out = result.out;
  // objdump can report a damaged table in its normal output and still exit with 0, so the text is
  // searched for complaints as well.
  EXPECT_EQ(out.find("does not fit"), std::string::npos) << out;
  EXPECT_EQ(out.find("corrupt"), std::string::npos) << out;
  EXPECT_NE(out.find("There is an export table in .edata at 0x405000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Name \t\t\t\t00005050 peerlib\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Export Address Table -- Ordinal Base 1\n"
                     "\t[   0] +base[   1] 1010 Export RVA\n"
                     "\t[   1] +base[   2] 1234 Export RVA\n"
                     "\t[   2] +base[   3] 4008 Export RVA\n"
                     "\t[   3] +base[   4] 1040 Export RVA\n"
                     "\n"
                     "[Ordinal/Name Pointer] Table\n"
                     "\t[   0] Alpha\n"
                     "\t[   1] Beta\n"
                     "\t[   2] Gamma\n"
                     "\t[   3] _start@4\n"),
            std::string::npos)
      << out;
}

}  // namespace
