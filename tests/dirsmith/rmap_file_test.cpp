/*
 * Tests how .rmap text is read into relocation records, how those records are sorted, and how they
 * are written out again. The read tests put text into a temporary file through read_rmap_text and
 * compare the result code, the printed text and the stored records. The sort tests fill a
 * PeFileInfo with set_records and look at it again through records_of, while the writer tests go
 * through write_rmap. What gets printed depends on the global dirsmith::verbose, so the helpers
 * set it through a ScopedFlag around the call. The last test joins both ends and reads back what
 * the writer produced.
 */
#include "rmap_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "capture_output.h"
#include "loaded_pe.h"
#include "pe_builder.h"
#include "run_flags.h"
#include "test_files.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

using dirsmith::PeFileInfo;
using dirsmith::RelocationEntry;
using testing_support::capture_output;
using testing_support::Captured;
using testing_support::PeBuilder;
using testing_support::ScopedFlag;
using testing_support::TempDir;

// segment, offset, type: compared as a whole in the expectations.
using Record = std::tuple<uint16_t, uint32_t, uint8_t>;

// Copies the first count records into tuples, which gtest can compare and print as one list. The
// count is not checked against the list, so it must stay within its room; zero or a negative count
// gives an empty result.
std::vector<Record> records_of(const dirsmith::RelocationRecords& relocations, int32_t count) {
  std::vector<Record> records;
  for (int32_t i = 0; i < count; ++i) {
    const RelocationEntry& e = relocations[static_cast<size_t>(i)];
    records.emplace_back(e.segment, e.offset, e.type);
  }
  return records;
}

// Sets the count and overwrites that many records from the front. Records behind them keep their
// old contents, so a shorter list put over a longer one leaves a tail that lies outside the count.
void set_records(PeFileInfo& peinfo, const std::vector<Record>& records) {
  peinfo.relocations_count = static_cast<int32_t>(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    auto& e = peinfo.relocations[i];
    std::tie(e.segment, e.offset, e.type) = records[i];
  }
}

using RmapReader = int32_t (*)(const char*, dirsmith::RelocationRecords&, int32_t);

// Writes the text to a file and runs the chosen reader on it with its output captured. The reader
// is handed the record list and the section count but not the PeFileInfo, so relocations_count
// stays as it was: the number of entries is in the result alone. Records from an earlier read into
// the same peinfo stay behind the new ones.
Captured<int32_t> read_rmap_text(const std::string& text, PeFileInfo& peinfo, int32_t sections_count,
                                 int verbose = 0, RmapReader reader = dirsmith::read_rmap) {
  TempDir dir;
  testing_support::write_text(dir.file("in.rmap"), text);
  ScopedFlag mode(dirsmith::verbose, verbose);
  return capture_output([&] { return reader(dir.file("in.rmap").c_str(), peinfo.relocations, sections_count); });
}

// The reader with its fast path for written lines and the general reader
// alone must agree on everything: result, messages and records.
void expect_readers_agree(const std::string& what, const std::string& text, int32_t sections_count) {
  // Two lists for all calls: a fresh one per read would cost more than the reads.
  static const auto fast = std::make_unique<PeFileInfo>();
  // Being static, both lists carry records over from one call to the next. That is why their first
  // records are reset before the reads that compare them.
  static const auto general = std::make_unique<PeFileInfo>();
  constexpr int32_t kCompared = 8;  // the records of a failed read too
  for (const int verbose : {0, 1}) {
    // A marker that no case here expects from a reader. If one reader stores a record and the
    // other leaves the slot alone, the 9s remain on one side and the comparison fails; without the
    // reset, an equal record of an earlier case could hide the difference.
    std::fill_n(fast->relocations.begin(), kCompared, RelocationEntry{9, 9, 9});
    std::fill_n(general->relocations.begin(), kCompared, RelocationEntry{9, 9, 9});
    const auto by_fast = read_rmap_text(text, *fast, sections_count, verbose);
    const auto by_general = read_rmap_text(text, *general, sections_count, verbose, dirsmith::read_rmap_general);
    EXPECT_EQ(by_fast.result, by_general.result) << what;
    EXPECT_EQ(by_fast.out, by_general.out) << what;
    // A failed read returns a negative number, so max picks 8 and the records stored before the
    // bad line are still compared. A successful read of 3 entries also compares 8 slots, which
    // shows a write beyond its count.
    const int32_t stored = std::max(by_fast.result, kCompared);
    EXPECT_EQ(records_of(fast->relocations, stored), records_of(general->relocations, stored)) << what;
  }
}

// Sections at 0x1000 (.text), 0x3000 (.data) and 0x4000 (.rdata): what the
// writer needs for the RVA column.
std::unique_ptr<PeFileInfo> peinfo_with_three_sections() {
  // The addresses follow from the virtual sizes: .text starts at 0x1000 and ends at 0x2800, so the
  // next section begins at the next 0x1000 boundary, 0x3000. The 0x100 bytes of .data take one
  // such step, which puts .rdata at 0x4000. Changing a size here moves the RVA column that the
  // writer tests expect.
  PeBuilder pe;
  pe.add_section(".text", 0x1800, 0x1800);
  pe.add_section(".data", 0x100, 0x200);
  pe.add_section(".rdata", 0x100, 0x200);
  return testing_support::load_pe(pe.build()).peinfo;
}

// The whole name has to match, without regard to letter case: a trailing blank, a missing letter
// or an extra letter gives -1. So do a bare number such as "3" and TYPE16, as type numbers end at
// 15.
TEST(RecognizeRelocationMethod, FindsEveryNameInAnyLetterCase) {
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"ABSOLUTE", 0},   {"HIGH", 1},        {"low", 2},      {"HIGHLOW", 3},   {"highlow", 3},
      {"HighLow", 3},    {"HIGHADJ", 4},     {"mips_jmpaddr", 5}, {"TYPE6", 6}, {"TYPE8", 8},
      {"IA64_IMM64", 9}, {"Dir64", 10},      {"TYPE15", 15},  {"HIGHLOW ", -1}, {"HIGHLO", -1},
      {"HIGHLOWW", -1},  {"TYPE16", -1},     {"", -1},        {"3", -1},       {"MIPS_JMPADDRS", -1}};
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(dirsmith::recognize_relocation_method(name), type) << name;
  }
}

// One input with the full expectation for it. The result is the number of entries or a negative
// code; the length of records decides how many slots are compared, so for a refused file it lists
// just what was stored before the bad line.
struct ReadCase {
  const char* what;
  std::string text;
  int32_t sections_count;
  int32_t result;
  std::vector<Record> records;  // the list afterwards, records kept on failure
  std::string out;
};

TEST(ReadRmap, ReadsEntriesAndRefusesBadLinesNamingEntryAndLine) {
  const std::vector<ReadCase> cases = {
      {"comments and blank lines only", "; list\n\n  \t \r\n   ; indented comment\n", 3, 0, {},
       "Got 0 entries from .RMAP file.\n"},
      {"empty file", "", 3, 0, {}, "Got 0 entries from .RMAP file.\n"},
      {"entries as written, CRLF, tabs, any case, no final newline",
       "; Relocations list file for game.dll\r\n\r\n"
       "  0001:00000010       HIGHLOW  ; RVA=0x00001010\r\n"
       "\t0002:000001A8\tdir64\n"
       "0003:0 HighAdj trailing words are ignored\n"
       "; a comment between entries\n"
       "0001:FFFFFFFF Absolute",
       3, 4, {{1, 0x10, 3}, {2, 0x1A8, 10}, {3, 0, 4}, {1, 0xFFFFFFFF, 0}}, "Got 4 entries from .RMAP file.\n"},
      {"numbers as scanf reads them: 0x, blanks after the colon, leading zeros, low bits kept",
       "0x2:0x10 HIGHLOW\n0001: 20 LOW\n00000000000000000003:0000000000000000000030 HIGH\n"
       "0001:100000040 HIGH\n010001:50 LOW\n",
       3, 5, {{2, 0x10, 3}, {1, 0x20, 2}, {3, 0x30, 1}, {1, 0x40, 1}, {1, 0x50, 2}},
       "Got 5 entries from .RMAP file.\n"},
      {"0FFF is the largest segment that starts with 0", "0FFF:00000010 HIGHLOW\n", 63, 1, {{0xFFF, 0x10, 3}},
       "Got 1 entries from .RMAP file.\n"},
      {"segment 1000 is no entry", "1000:00000010 HIGHLOW\n", 63, -2, {},
       "Relocation entry 0 (line 1) does not start with 4-digit segment number!\n"},
      {"a header without ';' before the entries", "Relocations of game.dll\n0001:00000010 HIGHLOW\n", 3, -2, {},
       "Relocation entry 0 (line 1) does not start with 4-digit segment number!\n"},
      {"unknown type name after two entries",
       "0001:00000010 HIGHLOW\n; comment\n\n0001:00000020 LOW\n0001:00000030 HIGHLOWX\n", 3, -2,
       {{1, 0x10, 3}, {1, 0x20, 2}}, "Error reading relocation entry 2 (line 5)!\n"},
      {"no type name", "0001:00000010\n", 3, -2, {}, "Error reading relocation entry 0 (line 1)!\n"},
      {"no colon", "0001 00000010 HIGHLOW\n", 3, -2, {}, "Error reading relocation entry 0 (line 1)!\n"},
      {"no offset", "0001: HIGHLOW\n", 3, -2, {}, "Error reading relocation entry 0 (line 1)!\n"},
      {"segment above the section table", "0001:00000010 HIGHLOW\n0004:00000010 HIGHLOW\n", 3, -2,
       {{1, 0x10, 3}}, "Relocation entry 1 (line 2) names segment 0004, but the file has only 3 sections!\n"},
      {"segment 0041 selects slot 1, 0040 the placeholder of slot 0", "0041:10 LOW\n0040:20 HIGH\n", 1, 2,
       {{0x41, 0x10, 2}, {0x40, 0x20, 1}}, "Got 2 entries from .RMAP file.\n"},
      {"segment 0043 selects slot 3, empty in a file of 2 sections", "0043:10 LOW\n", 2, -2, {},
       "Relocation entry 0 (line 1) names segment 0043, but the file has only 2 sections!\n"},
      {"a line over 4095 characters is read as two lines", "; " + std::string(5000, 'x') + "\n", 3, -2, {},
       "Relocation entry 0 (line 2) does not start with 4-digit segment number!\n"},
  };
  for (const auto& c : cases) {
    for (const RmapReader reader : {dirsmith::read_rmap, dirsmith::read_rmap_general}) {
      // A new list for each reader, so that records stored by the first cannot satisfy the check
      // of the second.
      auto peinfo = std::make_unique<PeFileInfo>();
      const auto got = read_rmap_text(c.text, *peinfo, c.sections_count, 0, reader);
      EXPECT_EQ(got.result, c.result) << c.what;
      EXPECT_EQ(got.out, c.out) << c.what;
      EXPECT_EQ(records_of(peinfo->relocations, static_cast<int32_t>(c.records.size())), c.records) << c.what;
    }
  }
}

// One piece of input for read_written_rmap_line. With taken at 0 the record is ignored, and the
// test expects the entry to be left untouched instead.
struct WrittenLineCase {
  const char* what;
  std::string bytes;
  size_t taken;   // 0: left to the general reader
  Record record;  // when taken
};

// The fast path takes exactly the lines that create_rmap writes, with the
// number of bytes up to and including the line feed; anything else goes to
// the general reader.
TEST(ReadWrittenRmapLine, TakesTheWrittenShapeAlone) {
  // A second written line, put behind or around the tested bytes to show that the fast path stops
  // at the first line feed and that reading goes on correctly after it.
  const std::string next = "  0001:00000020       LOW      ; RVA=0x00001020\n";
  // The 48 bytes of a common line are 2 blanks, 4 segment digits, a colon, 8 offset digits, 7
  // blanks, the name padded to 8, 9 characters up to "0x", 8 RVA digits and the line feed. A name
  // of 10 or 12 characters makes it 50 or 52. The case with a NUL passes its length, since the
  // string would end at the NUL otherwise, and splits the literal so that the digits after \0 do
  // not become part of the escape.
  const std::vector<WrittenLineCase> cases = {
      {"padded name", "  0001:00000010       HIGHLOW  ; RVA=0x00001010\n" + next, 48, {1, 0x10, 3}},
      {"name of 8 characters", "  0003:FFFFFFFF       ABSOLUTE ; RVA=0x00001010\n", 48, {3, 0xFFFFFFFF, 0}},
      {"name of 10 characters", "  0002:000001A8       IA64_IMM64 ; RVA=0x000031A8\n", 50, {2, 0x1A8, 9}},
      {"name of 12 characters", "  0001:00000020       MIPS_JMPADDR ; RVA=0x00001020\n", 52, {1, 0x20, 5}},
      {"lower-case digits", "  00c1:abcdef01       DIR64    ; RVA=0xabcdef01\n", 48, {0xC1, 0xABCDEF01, 10}},
      // Every hex digit at every place of both numbers.
      {"digits 0 to 7", "  0FC1:01234567       HIGHLOW  ; RVA=0x00001010\n", 48, {0xFC1, 0x01234567, 3}},
      {"digits 8 to F", "  0A82:89ABCDEF       HIGHLOW  ; RVA=0x00001010\n", 48, {0xA82, 0x89ABCDEF, 3}},
      {"digits f to 8", "  0ec3:fedcba98       LOW      ; RVA=0x00001010\n", 48, {0xEC3, 0xFEDCBA98, 2}},
      {"digits 7 to 0", "  0B40:76543210       HIGHLOW  ; RVA=0x00001010\n", 48, {0xB40, 0x76543210, 3}},
      {"segment 0041 selects slot 1", "  0041:00000010       TYPE15   ; RVA=0x00001010\n", 48, {0x41, 0x10, 15}},
      {"segment 0040 selects the placeholder", "  0040:00000010       HIGHLOW  ; RVA=0x00001010\n", 48, {0x40, 0x10, 3}},
      {"segment 0044 selects slot 4", "  0044:00000010       HIGHLOW  ; RVA=0x00001010\n", 0, {}},
      {"segment of slot 4 in a file of 3 sections", "  0004:00000010       HIGHLOW  ; RVA=0x00001010\n", 0, {}},
      {"segment that does not start with 0", "  1001:00000010       HIGHLOW  ; RVA=0x00001010\n", 0, {}},
      {"name in lower case", "  0001:00000010       highlow  ; RVA=0x00001010\n", 0, {}},
      {"name padded to 9", "  0001:00000010       HIGHLOW   ; RVA=0x00001010\n", 0, {}},
      {"a tab in the gap", "  0001:00000010\t      HIGHLOW  ; RVA=0x00001010\n", 0, {}},
      {"one blank less in front", " 0001:00000010       HIGHLOW  ; RVA=0x00001010\n", 0, {}},
      {"CRLF", "  0001:00000010       HIGHLOW  ; RVA=0x00001010\r\n", 0, {}},
      {"no line feed at the end of the file", "  0001:00000010       HIGHLOW  ; RVA=0x00001010", 0, {}},
      {"a seven-digit RVA", "  0001:00000010       HIGHLOW  ; RVA=0x0001010\n", 0, {}},
      {"a digit beyond hex", "  0001:0000001G       HIGHLOW  ; RVA=0x00001010\n", 0, {}},
      {"a NUL in the comment", std::string("  0001:00000010       HIGHLOW  ; RVA=0x0000\0" "010\n", 48), 0, {}},
      {"MIPS_JMPADDR cut", "  0001:00000020       MIPS_JMPADDX ; RVA=0x00001020\n", 0, {}},
      {"a name that only starts like one", "  0001:00000020       HIGH    X ; RVA=0x00001020\n", 0, {}},
      {"a comment line", "; Relocations list file for game.dll\n", 0, {}},
      {"nothing", "", 0, {}},
  };
  for (const auto& c : cases) {
    // The 7s show whether a line that is not taken leaves the entry alone. The general reader has
    // to start on such a line with nothing half stored.
    RelocationEntry entry{7, 7, 7};
    EXPECT_EQ(dirsmith::read_written_rmap_line(c.bytes, 3, entry), c.taken) << c.what;
    const Record expected = c.taken != 0 ? c.record : Record{7, 7, 7};
    EXPECT_EQ(Record(entry.segment, entry.offset, entry.type), expected) << c.what;
    // The same bytes as a whole file. For lines that the fast path does not take, this checks that
    // passing them on gives the general reader's result, be it an entry or a refusal.
    expect_readers_agree(c.what, c.bytes, 3);
    // The added line feed ends the cases that have none of their own and makes a blank line after
    // the others. Written lines on both sides make the reader leave the fast path and come back to
    // it.
    expect_readers_agree(std::string(c.what) + ", between written lines", next + c.bytes + "\n" + next, 3);
  }
}

// Written lines and general ones mixed: the line numbers of the messages
// count both, and the limit of entries holds for both.
TEST(ReadWrittenRmapLine, TheReadersAgreeOnMixedFiles) {
  // Has the exact shape that the fast path takes, so the number of copies in a case is the number
  // of lines it can handle before something else comes.
  const std::string written = "  0001:00000010       HIGHLOW  ; RVA=0x00001010\n";
  // The two long comments place the cut at 4095 characters differently. "; " and 4093 x fill the
  // first piece exactly, so the next piece is a complete written line. With 4091 x the first piece
  // also swallows the two leading blanks, and the rest starts at "0001:", which is a valid entry
  // but not the written shape.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a bad line after written ones", written + written + "; comment\n" + written + "0001:10 NOSUCH\n"},
      {"a line of no section after written ones", written + "\n" + written + "  0009:00000010       LOW      ; x\n"},
      {"a written line of no section", written + "  0009:00000010       LOW      ; RVA=0x00001010\n"},
      {"a line cut at 4095 characters, then a written line", "; " + std::string(4093, 'x') + written + written},
      {"a line cut behind the written shape", "; " + std::string(4091, 'x') + written},
      {"written lines, then a header", written + written + "Relocations\n"},
  };
  for (const auto& [what, text] : cases) expect_readers_agree(what, text, 3);

  std::string full;
  // As many entries as MAX_RELOCATIONS, one more than a read accepts, at 48 bytes each: about 25
  // MB of text. The reads are expected to fail, so the comparison covers the first 8 records and
  // not half a million.
  for (int32_t i = 0; i < dirsmith::MAX_RELOCATIONS; ++i) full += written;
  expect_readers_agree("one written entry more than the room", full, 3);
}

// Each kind of refusal has its own hint as a second line. The first line is the same as in quiet
// mode, and the result stays -2.
TEST(ReadRmap, VerboseModeAddsTheHintLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x\n",
       "Relocation entry 0 (line 1) does not start with 4-digit segment number!\n"
       "Fix the .RMAP file with text editor and try again.\n"},
      {"0001:10 NOSUCH\n", "Error reading relocation entry 0 (line 1)!\nFix the .RMAP file and then retry.\n"},
      {"0009:10 LOW\n",
       "Relocation entry 0 (line 1) names segment 0009, but the file has only 3 sections!\n"
       "Fix the .RMAP file so that every segment names a section of the PE file.\n"},
  };
  for (const auto& [text, out] : cases) {
    auto peinfo = std::make_unique<PeFileInfo>();
    const auto got = read_rmap_text(text, *peinfo, 3, 1);
    EXPECT_EQ(got.result, -2) << text;
    EXPECT_EQ(got.out, out) << text;
  }
}

// The two failures have different codes: -1 when the file cannot be opened, -4 when it opens but a
// read fails. A reader that took a failed read for the end of the file would report 0 entries, and
// a rebuild would go on with an empty list.
TEST(ReadRmap, MissingFileAndUnreadableFileFail) {
  TempDir dir;
  auto peinfo = std::make_unique<PeFileInfo>();
  const std::string missing = dir.file("missing.rmap");
  {
    // The flag is set inside its own block, so the folder read further down runs without it and
    // expects its message without a hint line.
    ScopedFlag verbose(dirsmith::verbose, 1);
    const auto read = capture_output([&] { return dirsmith::read_rmap(missing.c_str(), peinfo->relocations, 3); });
    EXPECT_EQ(read.result, -1);
    EXPECT_EQ(read.out, "Can't open '" + missing + "' for reading!\n"
                   "Check if file name is correct, and you have rights to read it.\n");
  }
#ifndef _WIN32
  // A folder opens for reading here, but its reads fail: not an empty list.
  const std::string folder = dir.path().string();
  const auto read = capture_output([&] { return dirsmith::read_rmap(folder.c_str(), peinfo->relocations, 3); });
  EXPECT_EQ(read.result, -4);
  EXPECT_EQ(read.out, "Read error in '" + folder + "'.\n");
#endif
}

// Builds the shortest entry lines used here, 12 bytes with the line feed, which is what the
// reserve counts on. They lack the written shape, so they reach the limit through the general
// reader.
std::string lines_of_high(int32_t count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 12);
  for (int32_t i = 0; i < count; ++i) text += "0001:0 HIGH\n";
  return text;
}

// With MAX_RELOCATIONS at 524287, 524286 entries are the most that are accepted. The next one ends
// the read with -6, and the message names the constant's value rather than the number of entries
// accepted.
TEST(ReadRmap, AcceptsOneEntryLessThanTheRoom) {
  auto peinfo = std::make_unique<PeFileInfo>();
  const auto full = read_rmap_text(lines_of_high(dirsmith::MAX_RELOCATIONS - 1), *peinfo, 1);
  EXPECT_EQ(full.result, 524286);
  EXPECT_EQ(full.out, "Got 524286 entries from .RMAP file.\n");

  const auto over = read_rmap_text(lines_of_high(dirsmith::MAX_RELOCATIONS), *peinfo, 1, 1);
  EXPECT_EQ(over.result, -6);
  EXPECT_EQ(over.out,
            "Too many (over 524287) relocations in .RMAP file!\n"
            "Strip the file or increase MAX_RELOCATIONS to fix this.\n");
}

// Segment 0x8000 and offset 0x80000000 have their top bits set and must come last, so both are
// compared as unsigned numbers; a signed comparison would put them first. The two records at
// 1:0x10 differ in type alone and keep their order, as the type is no part of the key.
TEST(RelocationSort, OrdersBySegmentThenOffsetAndKeepsEqualRecordsInOrder) {
  auto peinfo = std::make_unique<PeFileInfo>();
  set_records(*peinfo, {{2, 0x10, 3}, {1, 0x20, 3}, {1, 0x10, 1}, {1, 0x10, 2}, {0x8000, 1, 3},
                        {1, 0x80000000, 3}, {0, 0, 3}});
  dirsmith::relocation_sort(peinfo->relocations, peinfo->relocations_count);
  EXPECT_EQ(records_of(peinfo->relocations, peinfo->relocations_count),
            (std::vector<Record>{{0, 0, 3}, {1, 0x10, 1}, {1, 0x10, 2}, {1, 0x20, 3}, {1, 0x80000000, 3},
                                 {2, 0x10, 3}, {0x8000, 1, 3}}));
}

// The sort key takes only the bits a list uses: lists of one segment above
// 0, of offsets 0 only, and of the full ranges.
TEST(RelocationSort, OrdersListsOfEveryKeyWidth) {
  // In the first list the segment is the same throughout, so the offsets alone decide; in the
  // second it is the other way round. The third needs the full 48 bits, 16 of segment and 32 of
  // offset, with records at both ends of the range.
  const std::vector<std::pair<std::vector<Record>, std::vector<Record>>> cases = {
      {{{7, 3, 1}, {7, 1, 2}, {7, 3, 3}, {7, 2, 4}}, {{7, 1, 2}, {7, 2, 4}, {7, 3, 1}, {7, 3, 3}}},
      {{{9, 0, 1}, {5, 0, 2}, {9, 0, 3}, {6, 0, 4}}, {{5, 0, 2}, {6, 0, 4}, {9, 0, 1}, {9, 0, 3}}},
      {{{0xFFFF, 0xFFFFFFFF, 1}, {0, 0, 2}, {0xFFFF, 0, 3}, {0, 0xFFFFFFFF, 4}, {0x8000, 0x7FFFFFFF, 5}},
       {{0, 0, 2}, {0, 0xFFFFFFFF, 4}, {0x8000, 0x7FFFFFFF, 5}, {0xFFFF, 0, 3}, {0xFFFF, 0xFFFFFFFF, 1}}},
      // The whole type byte moves with its record, beyond the 16 types too.
      {{{3, 0x1000, 0xFF}, {2, 0xFFF, 0x80}, {3, 0xFFF, 0x13}, {2, 0x1000, 0x7F}},
       {{2, 0xFFF, 0x80}, {2, 0x1000, 0x7F}, {3, 0xFFF, 0x13}, {3, 0x1000, 0xFF}}},
  };
  for (const auto& [records, sorted] : cases) {
    auto peinfo = std::make_unique<PeFileInfo>();
    set_records(*peinfo, records);
    dirsmith::relocation_sort(peinfo->relocations, peinfo->relocations_count);
    EXPECT_EQ(records_of(peinfo->relocations, peinfo->relocations_count), sorted);
  }
}

TEST(RelocationSort, SortsOnlyTheCountedRecords) {
  auto peinfo = std::make_unique<PeFileInfo>();
  set_records(*peinfo, {{2, 0, 3}, {1, 0, 3}, {0, 0, 3}});
  // Counts of 1 and 0 must change nothing, although the records are out of order. With a count of
  // 2 the first two change places, while the third, which would sort to the front, stays where it
  // is.
  dirsmith::relocation_sort(peinfo->relocations, 1);
  dirsmith::relocation_sort(peinfo->relocations, 0);
  EXPECT_EQ(records_of(peinfo->relocations, 3), (std::vector<Record>{{2, 0, 3}, {1, 0, 3}, {0, 0, 3}}));
  dirsmith::relocation_sort(peinfo->relocations, 2);
  EXPECT_EQ(records_of(peinfo->relocations, 3), (std::vector<Record>{{1, 0, 3}, {2, 0, 3}, {0, 0, 3}}));
}

// Many records on few keys, in random order: the types of each key must
// come out in the order they went in.
TEST(RelocationSort, IsStableOnALargeRandomList) {
  // Three segments and 50 offsets make 150 keys, so each holds some 660 of the 100000 records. The
  // types are drawn at random, hence a sort that also ordered by type would fail here. The seed is
  // fixed, which makes a failure repeatable.
  auto peinfo = std::make_unique<PeFileInfo>();
  std::mt19937 random(42);
  std::vector<Record> records;
  std::map<std::pair<uint16_t, uint32_t>, std::vector<uint8_t>> types_by_key;
  for (int i = 0; i < 100000; ++i) {
    const uint16_t segment = static_cast<uint16_t>(random() % 3);
    // Multiplying by 0x4000000 spreads the few offsets over the upper bits of the field. The
    // largest is 49 times that, 0xC4000000, which still fits in 32 bits.
    const uint32_t offset = static_cast<uint32_t>(random() % 50) * 0x4000000u;
    const uint8_t type = static_cast<uint8_t>(random() % 16);
    records.emplace_back(segment, offset, type);
    types_by_key[{segment, offset}].push_back(type);
  }
  set_records(*peinfo, records);
  dirsmith::relocation_sort(peinfo->relocations, peinfo->relocations_count);
  std::vector<Record> expected;
  // The map runs through its keys by segment and then by offset, the order the sort must produce,
  // and each vector holds its types in order of arrival. Joined together they are the stable
  // result, found without a sort routine.
  for (const auto& [key, types] : types_by_key) {
    for (uint8_t type : types) expected.emplace_back(key.first, key.second, type);
  }
  EXPECT_EQ(records_of(peinfo->relocations, peinfo->relocations_count), expected);
}

// Random lists of the shapes the sort packs in different widths, each
// against a stable comparison sort: the types in 4 bits or in their byte,
// the numbers in 32 bits or in 64, and at the edge between them.
TEST(RelocationSort, AgreesWithAStableSortOnEveryPacking) {
  // The limits from which one random list is drawn. Together they set how many bits the keys and
  // the types of that list need.
  struct Shape {
    const char* what;
    uint16_t segments;     // 1 .. segments
    uint32_t offset_mask;  // offsets drawn inside it
    uint8_t type_mask;     // types drawn inside it
  };
  // The key bits in the titles count the differences between segments, not their full numbers:
  // segments 1 and 2 add one bit, 1 to 4 add two, a single segment none. So 28 + 4 and 24 + 8 make
  // exactly 32 bits, and a second segment makes each of them 33, one more than 32 bits can hold. A
  // change to the packing needs cases on both sides of that edge.
  const Shape shapes[] = {
      {"one section of 4 MiB, the 16 types", 1, 0x3FFFFF, 15},
      {"28 bits of key and 4 of type: 32 bits", 1, 0x0FFFFFFF, 15},
      {"29 bits of key and 4 of type: 64 bits", 2, 0x0FFFFFFF, 15},
      {"24 bits of key and a whole type byte: 32 bits", 1, 0x00FFFFFF, 0xFF},
      {"25 bits of key and a whole type byte: 64 bits", 2, 0x00FFFFFF, 0xFF},
      {"four sections of 64 KiB: keys of 18 bits", 4, 0xFFFF, 15},
      {"full offsets of three sections", 3, 0xFFFFFFFF, 15},
  };
  std::mt19937 random(7);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    std::vector<Record> records;
    for (int i = 0; i < 60000; ++i) {
      // Few distinct keys in part of the list, so that equal keys of
      // different types test the stability.
      const uint32_t offset = i % 3 == 0 ? static_cast<uint32_t>(random() % 64) * 4 : static_cast<uint32_t>(random());
      // C++ leaves open in which order the two random() calls among these arguments run, so
      // compilers may build different lists. The check still holds, since the expected order is
      // worked out from the same records.
      records.emplace_back(static_cast<uint16_t>(1 + random() % shape.segments), offset & shape.offset_mask,
                           static_cast<uint8_t>(random() & shape.type_mask));
    }
    auto peinfo = std::make_unique<PeFileInfo>();
    set_records(*peinfo, records);
    dirsmith::relocation_sort(peinfo->relocations, peinfo->relocations_count);
    // Sorts the test's own copy, after set_records has handed the unsorted list to the code under
    // test. The comparison leaves the type out; with it, records of equal keys would be reordered
    // and the stability would no longer be tested.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
      return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    EXPECT_EQ(records_of(peinfo->relocations, peinfo->relocations_count), records);
  }
}

// fname is the file that gets written. fname_out goes into the header line as the name of the PE
// file and is not opened for the check. The result and the printed text come back together.
Captured<dirsmith::Status> write_rmap(const std::string& fname, const char* fname_out, const PeFileInfo& peinfo,
                                      int verbose = 0) {
  ScopedFlag mode(dirsmith::verbose, verbose);
  return capture_output([&] { return dirsmith::create_rmap(fname.c_str(), fname_out, peinfo); });
}

TEST(CreateRmap, WritesHeaderAndOneLinePerRecordInListOrder) {
  auto peinfo = peinfo_with_three_sections();
  // Type names of every length around the 8-character column; a type
  // beyond 15 prints the name of its low four bits. Segment 0041 selects
  // slot 1 and keeps its own number in the line.
  set_records(*peinfo, {{2, 0x1A8, 10}, {1, 0x10, 3}, {1, 0x20, 5}, {3, 0x30, 9}, {1, 0x40, 0}, {1, 0x50, 2},
                        {0x41, 0x60, 0x13}, {2, 0x70, 14}});
  TempDir dir;
  // The path mixes both kinds of slash. The header must show what follows the last of either,
  // Game.DLL, on whatever system the test runs.
  const auto got = write_rmap(dir.file("out.rmap"), "build\\bin/Game.DLL", *peinfo);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.out, "Written 8 entries into .RMAP file.\n");
  EXPECT_EQ(testing_support::read_text(dir.file("out.rmap")),
            "; Relocations list file for Game.DLL\n"
            "; This file can be loaded by Dirsmith in order to\n"
            "; rebuild relocation table inside target PE file.\n"
            "\n"
            "  0002:000001A8       DIR64    ; RVA=0x000031A8\n"
            "  0001:00000010       HIGHLOW  ; RVA=0x00001010\n"
            "  0001:00000020       MIPS_JMPADDR ; RVA=0x00001020\n"
            "  0003:00000030       IA64_IMM64 ; RVA=0x00004030\n"
            "  0001:00000040       ABSOLUTE ; RVA=0x00001040\n"
            "  0001:00000050       LOW      ; RVA=0x00001050\n"
            "  0041:00000060       HIGHLOW  ; RVA=0x00001060\n"
            "  0002:00000070       TYPE14   ; RVA=0x00003070\n");
}

// An empty list is a success and not a reason to skip the file. The header with its closing blank
// line is written in full, and it consists of comments that the reader passes over.
TEST(CreateRmap, EmptyListGivesTheHeaderOnly) {
  auto peinfo = peinfo_with_three_sections();
  TempDir dir;
  const auto got = write_rmap(dir.file("out.rmap"), "game.dll", *peinfo);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.out, "Written 0 entries into .RMAP file.\n");
  EXPECT_EQ(testing_support::read_text(dir.file("out.rmap")),
            "; Relocations list file for game.dll\n"
            "; This file can be loaded by Dirsmith in order to\n"
            "; rebuild relocation table inside target PE file.\n\n");
}

// Segment 4 has no section in a file of three, so no RVA can be worked out for the second record.
// The first record is valid, yet not even that may reach the disk: a list cut short would look
// like a complete one.
TEST(CreateRmap, RefusesARecordWithoutSectionAndWritesNothing) {
  auto peinfo = peinfo_with_three_sections();
  set_records(*peinfo, {{1, 0x10, 3}, {4, 0x10, 3}});
  TempDir dir;
  const auto got = write_rmap(dir.file("out.rmap"), "game.dll", *peinfo, 1);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.out,
            "Relocation entry 1 names segment 0004, but the file has only 3 sections!\n"
            "Fix the .RMAP file so that every segment names a section of the PE file.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.rmap")));
}

// Here the folder of the output file does not exist. The result is the same -1 as for a refused
// record or a write error, so the message is what tells the causes apart.
TEST(CreateRmap, FileThatCannotBeCreated) {
  auto peinfo = peinfo_with_three_sections();
  TempDir dir;
  const std::string fname = dir.file("no-such-folder/out.rmap");
  const auto got = write_rmap(fname, "game.dll", *peinfo, 1);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.out, "Can't create file '" + fname + "'!\nCheck if you have rights to write to it.\n");
}

#ifndef _WIN32
// A file size limit makes the writes fail as a full disk does: the error is
// reported and no partial file is left under the name.
TEST(CreateRmap, WriteErrorLeavesNoFile) {
  auto peinfo = peinfo_with_three_sections();
  // 5000 lines of 48 bytes are about 240,000 bytes, far beyond the limit of 4096 set below, so the
  // failure does not depend on how the writer buffers its output.
  std::vector<Record> records(5000, Record{1, 0x10, 3});
  set_records(*peinfo, records);
  TempDir dir;
  const std::string fname = dir.file("out.rmap");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Just the soft limit is lowered. The hard limit stays as it was, so the process can raise the
  // soft one again without special rights.
  limited.rlim_cur = 4096;
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error code, which is the path under test; this has to happen before the limit is
  // set.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto got = write_rmap(fname, "game.dll", *peinfo);
  // Limit and signal handler are put back before the checks, so that whatever the test program
  // writes from here on is not held to 4096 bytes.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.out, "Write error in '" + fname + "'.\n");
  // Looks at the whole folder and not just at the target name, so a partial file left under
  // another name would fail the test too.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
#endif

// What the writer writes, the reader reads back: every type, segments
// through the whole table, offsets over the full 32 bits, in list order.
// A short list into a new file, and one of some 9 MiB over a large older
// file, whose bytes start for the disk as they are written and whose
// replaced file loses its cache meanwhile.
TEST(CreateRmap, ReadsBackIntoTheSameList) {
  const struct {
    int records;
    size_t older_file;  // bytes of the file replaced; 0: none
  } cases[] = {{20000, 0}, {200000, 9u << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    auto peinfo = peinfo_with_three_sections();
    std::mt19937 random(7);
    std::vector<Record> records;
    for (int i = 0; i < c.records; ++i) {
      // i % 16 goes through the 16 types that have names. Types beyond 15 would not survive the
      // round trip, because the writer names just their low four bits: 0x13 would come back as 3.
      records.emplace_back(static_cast<uint16_t>(1 + random() % 3), static_cast<uint32_t>(random()),
                           static_cast<uint8_t>(i % 16));
    }
    set_records(*peinfo, records);
    TempDir dir;
    const std::string fname = dir.file("round.rmap");
    // The older file is filled with a character that starts a comment, so whatever entries are
    // read back must come from the new contents.
    if (c.older_file != 0) testing_support::write_text(fname, std::string(c.older_file, ';'));
    ASSERT_EQ(write_rmap(fname, "game.dll", *peinfo).result, 0);
    // A separate PeFileInfo, so that the records compared below can only have come from the file
    // and not from the list that was written.
    auto reread = std::make_unique<PeFileInfo>();
    const auto read =
        capture_output([&] { return dirsmith::read_rmap(fname.c_str(), reread->relocations, peinfo->sections_count); });
    // Checked before the ASSERT on the result, so that a failed read shows the reader's own
    // message before the case is given up.
    EXPECT_EQ(read.out, "Got " + std::to_string(c.records) + " entries from .RMAP file.\n");
    ASSERT_EQ(read.result, c.records);
    EXPECT_EQ(records_of(reread->relocations, read.result), records);
  }
}

}  // namespace
