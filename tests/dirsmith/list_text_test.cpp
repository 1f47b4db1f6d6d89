/*
 * Checks the text layer of the list files from the bottom up: hex scans, entry lines, line
 * cutting, the loop that drives a format's rules, and the buffered writer. Where a quick scan
 * stands beside a slower one, both read the same bytes and must agree, and line cutting is held
 * against fgets in the same way. The loop tests hand read_list_file a small made-up format whose
 * rules note the lines they are given. dirsmith::verbose is global state, so the tests that set it
 * put it back to 0.
 */
#include "list_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run_flags.h"
#include "test_files.h"

namespace {

using dirsmith::EntryFields;
using dirsmith::LineVerdict;
using dirsmith::ListLine;
using testing_support::TempDir;
using testing_support::write_text;

// --- The hex scanner ------------------------------------------------------

struct HexCase {
  const char* text;
  bool plain;        // the fast path takes it
  bool general;      // strtoull takes it
  uint64_t value;    // what the scanner that takes it reads
  // Counts everything passed over, not just digits: " 12" moves 3 for a blank and two digits,
  // "0x10 " moves 4 for the prefix and two digits.
  size_t consumed;   // and how far it moves
};

// A row with `plain` set needs `general` set too, because the test expects scan_hex to stay at the
// start whenever `general` is false.
const HexCase kHexCases[] = {
    {"1234 x", true, true, 0x1234, 4},
    {"0", true, true, 0, 1},
    {"aBcD:", true, true, 0xABCD, 4},
    {"ffffffffffffffff:", true, true, 0xFFFFFFFFFFFFFFFF, 16},
    // 17 digits: beyond the fast path; strtoull gives its largest value.
    {"1ffffffffffffffff", false, true, 0xFFFFFFFFFFFFFFFF, 17},
    {"00000000000000001", false, true, 1, 17},
    {"0x10 ", false, true, 0x10, 4},
    {"0X1f", false, true, 0x1F, 4},
    {" 12", false, true, 0x12, 3},
    {"\t+a", false, true, 0xA, 3},
    {"-1", false, true, 0xFFFFFFFFFFFFFFFF, 2},
    {"", false, false, 0, 0},
    {"g1", false, false, 0, 0},
    {":1", false, false, 0, 0},
    {"  ", false, false, 0, 0},
};

// Each scan moves the pointer it is given, so all three start from their own copy of the row's
// start.
TEST(ListTextHex, TheFastPathTakesPlainDigitRunsAndAgreesWithTheGeneralScanner) {
  for (const HexCase& row : kHexCases) {
    SCOPED_TRACE(row.text);
    const char* plain_end = row.text;
    // No row has the value 7, so a 7 found afterwards means the scan left its output alone.
    uint64_t plain = 7;
    ASSERT_EQ(dirsmith::scan_plain_hex(plain_end, plain), row.plain);
    const char* general_end = row.text;
    uint64_t general = 7;
    ASSERT_EQ(dirsmith::scan_general_hex(general_end, general), row.general);
    const char* end = row.text;
    uint64_t value = 7;
    ASSERT_EQ(dirsmith::scan_hex(end, value), row.plain || row.general);
    if (row.plain) {
      EXPECT_EQ(plain, row.value);
      EXPECT_EQ(plain_end, row.text + row.consumed);
    } else {
      EXPECT_EQ(plain_end, row.text) << "a refused scan leaves the position";
      EXPECT_EQ(plain, 7u);
    }
    if (row.general) {
      EXPECT_EQ(general, row.value);
      EXPECT_EQ(general_end, row.text + row.consumed);
      // The combined scan is held to the general scanner's value and position even where the plain
      // path takes the row, so the choice of path never shows in the result.
      EXPECT_EQ(value, row.value);
      EXPECT_EQ(end, row.text + row.consumed);
    } else {
      EXPECT_EQ(general_end, row.text);
      EXPECT_EQ(end, row.text);
    }
  }
}

// Refusal is a negative number while eight digits can reach 0xFFFFFFFF, so the result needs a type
// wider than 32 bits to keep the two apart.
TEST(ListTextHex, TheFixedWidthPathReadsExactlyItsDigits) {
  EXPECT_EQ(dirsmith::scan_fixed_hex("0001:", 4), 1);
  EXPECT_EQ(dirsmith::scan_fixed_hex("fFfFfFfF", 8), 0xFFFFFFFF);
  EXPECT_EQ(dirsmith::scan_fixed_hex("00000010", 8), 0x10);
  EXPECT_EQ(dirsmith::scan_fixed_hex("12345", 4), 0x1234) << "what stands behind the width is the caller's";
  // Neither a prefix nor a leading blank is allowed here, unlike in the general scanner: each
  // place of the width must hold a digit.
  EXPECT_LT(dirsmith::scan_fixed_hex("0x01", 4), 0);
  EXPECT_LT(dirsmith::scan_fixed_hex(" 001", 4), 0);
  // A NUL inside the width is no digit, whatever stands behind it.
  const char cut[] = {'0', '0', '\0', '1', '1'};
  EXPECT_LT(dirsmith::scan_fixed_hex(cut, 4), 0);
}

// The word-wide scans of eight and four digits against the lookups: every
// byte value at every place among digits of both cases, and the values at
// their ends.
TEST(ListTextHex, TheDigitWordsAgreeWithTheLookupsForEveryByte) {
  EXPECT_EQ(dirsmith::scan_fixed_hex8("00000000"), 0);
  EXPECT_EQ(dirsmith::scan_fixed_hex8("FFFFFFFF"), 0xFFFFFFFF);
  EXPECT_EQ(dirsmith::scan_fixed_hex8("12345678"), 0x12345678);
  EXPECT_EQ(dirsmith::scan_fixed_hex8("9aBcDeF0"), 0x9ABCDEF0);
  EXPECT_EQ(dirsmith::scan_fixed_hex4("0000"), 0);
  EXPECT_EQ(dirsmith::scan_fixed_hex4("FFFF"), 0xFFFF);
  EXPECT_EQ(dirsmith::scan_fixed_hex4("1a2B"), 0x1A2B);
  for (size_t place = 0; place < 8; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      // Built anew for each byte, so just one place differs from valid digits. From place 4 on the
      // change lies behind the four-digit width, and scan_fixed_hex4 must still read 0x0A1B.
      char text[] = "0a1B2c3D";
      // From 128 on this is a negative number where char is signed, which shows up a lookup that
      // uses the byte as an index without converting it.
      text[place] = static_cast<char>(byte);
      // Refused results are compared as well, so both scans have to return the same negative
      // number.
      EXPECT_EQ(dirsmith::scan_fixed_hex8(text), dirsmith::scan_fixed_hex(text, 8)) << place << " " << byte;
      EXPECT_EQ(dirsmith::scan_fixed_hex4(text), dirsmith::scan_fixed_hex(text, 4)) << place << " " << byte;
    }
  }
}

// --- The entry scanner ----------------------------------------------------

// `text` with the padding that the line reader keeps behind every line,
// filled with digits and colons that must not count.
std::string padded(const std::string& text) {
  std::string buffer = text;
  buffer.push_back('\0');
  buffer.append(dirsmith::kLinePadding, '1');
  // For the text "000" the NUL is at index 3, ones follow from 4 and the colon lands at 7. A scan
  // that ran over the NUL would find further digits and a colon. kLinePadding must be at least 4
  // for this index to exist.
  buffer[text.size() + 4] = ':';
  return buffer;
}

struct EntryCase {
  std::string text;
  // How many fields were read, in the order segment, offset, name; a field that fails ends the
  // scan, so 1 means a segment without a usable offset.
  int fields;
  uint16_t segment;
  uint32_t offset;
  std::string name;
};

// The offset ends at the first character that is no hex digit, so "00000010HIGHLOW" splits at the
// H without a blank. A blank may follow the colon but not precede it. Segment 012345 keeps its low
// 16 bits, 0x2345.
const std::vector<EntryCase> kEntryCases = {
    {"0001:00001234   _name   00401234", 3, 0x0001, 0x1234, "_name"},
    {"0001:00000010       HIGHLOW  ; RVA=0x00001010", 3, 1, 0x10, "HIGHLOW"},
    {"01:10 x", 3, 1, 0x10, "x"},
    {"0001:00000010HIGHLOW", 3, 1, 0x10, "HIGHLOW"},
    {"0001:00000010\tname\r\n", 3, 1, 0x10, "name"},
    {"0001: 10 n", 3, 1, 0x10, "n"},
    {"0x1:+0X2 -3 n", 3, 1, 2, "-3"},
    {"00010:00000010 x", 3, 0x10, 0x10, "x"},
    {"0001:000000010 x", 3, 1, 0x10, "x"},
    {"012345:1 n", 3, 0x2345, 1, "n"},                     // kept in 16 bits
    {"0001:123456789 n", 3, 1, 0x23456789, "n"},             // kept in 32 bits
    {"0001:" + std::string(300, 'n'), 1, 1, 0, ""},        // 'n' is no digit: no offset
    {"0001:00000010" + std::string(1, ' ') + std::string(300, 'n'), 3, 1, 0x10, std::string(255, 'n')},
    {"0001:00000010", 2, 1, 0x10, ""},
    {"0001:00000010   ", 2, 1, 0x10, ""},
    {"0001:", 1, 1, 0, ""},
    {"0001:zz", 1, 1, 0, ""},
    {"0001 :1 x", 1, 1, 0, ""},
    {"000", 1, 0, 0, ""},
    {"x", 0, 0, 0, ""},
};

TEST(ListTextEntry, LinesAreReadAsTheScanFormatReadsThem) {
  for (const EntryCase& row : kEntryCases) {
    SCOPED_TRACE(row.text.substr(0, 40));
    const std::string buffer = padded(row.text);
    EntryFields fields;
    const int got = dirsmith::scan_entry_fields(buffer.c_str(), fields);
    ASSERT_EQ(got, row.fields);
    // Checked for every row, even "x" with no field read, where the segment must be 0; offset and
    // name are compared only when the count says they were read.
    EXPECT_EQ(fields.segment, row.segment);
    if (row.fields >= 2) {
      EXPECT_EQ(fields.offset, row.offset);
    }
    if (row.fields == 3) {
      // The length ends the name, as the line may go on behind it; a run of 300 characters is
      // reported as 255.
      EXPECT_EQ(std::string(fields.name, fields.name_length), row.name);
    }
  }
}

// --- The line reader ------------------------------------------------------

std::vector<std::string> lines_by_fgets(const std::string& path) {
  std::vector<std::string> lines;
  // Binary mode keeps CR LF as two characters on every platform, so both readers see the bytes
  // that were written.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // fgets stores at most one character less than this size and then the terminator, which is what
  // sets the cut that LineReader must copy.
  char line[dirsmith::kLineBuffer];
  while (std::fgets(line, sizeof line, file) != nullptr) lines.emplace_back(line);
  std::fclose(file);
  return lines;
}

std::vector<std::string> lines_by_reader(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  {
    // The inner block destroys the reader before fclose, so it never outlives the file it reads
    // from.
    dirsmith::LineReader reader(file);
    // Each line is copied before next() is called again, so nothing here relies on the returned
    // pointer staying valid. The copy stops at a NUL, as it does in the fgets version.
    for (const char* line = reader.next(); line != nullptr; line = reader.next()) lines.emplace_back(line);
  }
  std::fclose(file);
  return lines;
}

TEST(ListTextLines, TheLineReaderCutsLinesAsFgetsDoes) {
  // Lines around the 4095-character limit, a NUL inside a line, no line
  // feed at the end, and lines across the reader's 1 MiB blocks.
  std::string across_blocks;
  // Lengths grow by one from 0, so 2508 lines pass 3 MiB and the longest has 2507 characters. None
  // comes near the cut; what is tried is a block's end falling inside a line.
  for (int i = 0; across_blocks.size() < (size_t{3} << 20); ++i) {
    across_blocks += std::string(static_cast<size_t>(i % 5000), 'a') + "\n";
  }
  // With 4095 x's the line feed becomes a line of its own, and 10000 y's give pieces of 4095, 4095
  // and 1810. The explicit 14 keeps the bytes behind the NUL, which a plain literal would lose.
  const std::vector<std::string> files = {
      "",
      "a",
      "a\n",
      "a\nb",
      "\n\n\r\n",
      std::string(4094, 'x') + "\nnext\n",
      std::string(4095, 'x') + "\nnext\n",
      std::string(4096, 'x') + "\nnext",
      std::string(10000, 'y'),
      std::string("one\0two\nthree\n", 14),
      across_blocks,
  };
  TempDir dir;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = dir.file("lines" + std::to_string(i));
    write_text(path, files[i]);
    EXPECT_EQ(lines_by_reader(path), lines_by_fgets(path));
  }
}

// --- The reader loop ------------------------------------------------------

constexpr dirsmith::ListFileKind kTestFile = {".TST", "Thing", "thing", "things", "MAX_THINGS", 4};

// Rules of a made-up format: '#' comments, "end" ends the table, "bad"
// lines are refused, every other line is an entry. It notes what it saw.
struct TestRules {
  std::vector<std::string> seen;  // "number/entries text"
  LineVerdict read_line(const ListLine& line) {
    // Noted before the verdict, so the line that ends or refuses the table is in the list too.
    seen.push_back(std::to_string(line.number) + "/" + std::to_string(line.entries) + " " + line.text);
    if (*line.text == '#') return LineVerdict::kSkip;
    // A prefix compare, because the text still carries its line feed: the rule is handed "end\n",
    // not "end".
    if (std::strncmp(line.text, "end", 3) == 0) return LineVerdict::kEnd;
    if (std::strncmp(line.text, "bad", 3) == 0) {
      // The rule prints its own message before refusing; the loop's verdict alone would not say
      // which line was bad.
      dirsmith::print_unreadable_entry(kTestFile, line);
      return LineVerdict::kRefuse;
    }
    return LineVerdict::kEntry;
  }
};

struct LoopCase {
  const char* title;
  std::string text;
  int verbose;
  // The number of entries, or a negative status: -2 for a refused line, -6 for too many entries.
  int32_t result;
  std::vector<std::string> seen;
  std::string out;
};

const std::vector<LoopCase> kLoopCases = {
    {"blank lines are not handed on but counted", "# head\n\n  one\n \t\r\ntwo", 0, 2,
     {"1/0 # head\n", "3/0 one\n", "5/1 two"}, "Got 2 entries from .TST file.\n"},
    {"an end line ends the table", "one\nend\nbad\n", 0, 1, {"1/0 one\n", "2/1 end\n"},
     "Got 1 entries from .TST file.\n"},
    {"a refused line refuses the file", "one\nbad\ntwo\n", 1, -2, {"1/0 one\n", "2/1 bad\n"},
     "Error reading thing entry 1 (line 2)!\nFix the .TST file and then retry.\n"},
    {"the entry that reaches the limit is refused", "1\n2\n3\n4\n5\n", 1, -6,
     {"1/0 1\n", "2/1 2\n", "3/2 3\n", "4/3 4\n"},
     "Too many (over 4) things in .TST file!\nStrip the file or increase MAX_THINGS to fix this.\n"},
    {"an empty file has no entries", "", 0, 0, {}, "Got 0 entries from .TST file.\n"},
};

TEST(ListTextLoop, RulesSkipEndTakeOrRefuseLines) {
  TempDir dir;
  for (const LoopCase& row : kLoopCases) {
    SCOPED_TRACE(row.title);
    const std::string path = dir.file("list.tst");
    write_text(path, row.text);
    dirsmith::verbose = row.verbose;
    // New for each row, since `seen` only grows.
    TestRules rules;
    testing::internal::CaptureStdout();
    const int32_t result = dirsmith::read_list_file(path.c_str(), kTestFile, rules);
    const std::string out = testing::internal::GetCapturedStdout();
    // Put back ahead of the checks, so the flag is 0 for the next row and the next test whatever
    // they find.
    dirsmith::verbose = 0;
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(rules.seen, row.seen);
    EXPECT_EQ(out, row.out);
  }
}

TEST(ListTextLoop, AMissingFileIsRefusedWithTheHintInVerboseMode) {
  TempDir dir;
  // Only a name in the empty folder; nothing is written to it, so opening must fail before any
  // rule is asked.
  const std::string path = dir.file("none.tst");
  TestRules rules;
  dirsmith::verbose = 1;
  testing::internal::CaptureStdout();
  const int32_t result = dirsmith::read_list_file(path.c_str(), kTestFile, rules);
  const std::string out = testing::internal::GetCapturedStdout();
  dirsmith::verbose = 0;
  EXPECT_EQ(result, dirsmith::kStatusCannotOpen);
  EXPECT_TRUE(rules.seen.empty());
  EXPECT_EQ(out, "Can't open '" + path + "' for reading!\nCheck if file name is correct, and you have rights to read it.\n");
}

// --- The writer -------------------------------------------------------------

// Three and a half pieces of lines, written with no size expected, with the
// size they take and with far too large a one: the file holds every line,
// and the room never grows past a piece and a line, however it starts.
TEST(ListTextWriter, TheRoomStaysWithinAPieceAndALine) {
  TempDir dir;
  constexpr size_t kPiece = 64 * 1024;
  const std::string line = "  0001:00001000       HIGHLOW  ; RVA=0x00002000\n";
  // The line has 48 bytes, so 229376 / 48 gives 4778 lines, or 229344 bytes.
  const size_t lines = 7 * kPiece / 2 / line.size();
  std::string expected;
  for (size_t i = 0; i < lines; ++i) expected += line;
  for (const size_t hint : {size_t{0}, expected.size(), size_t{1} << 30}) {
    SCOPED_TRACE(hint);
    const std::string path = dir.file("out.txt");
    tabulon::OutputFile out;
    ASSERT_TRUE(tabulon::open_output_file(out, path));
    dirsmith::ListText text = dirsmith::start_list_text(out, kPiece, hint);
    size_t largest = 0;
    for (size_t i = 0; i < lines; ++i) {
      dirsmith::put_text(text, line.data(), line.size());
      // Measured between the two calls, so room that grew to take the line is counted before
      // end_list_line can change it.
      largest = std::max(largest, text.buffer.size());
      dirsmith::end_list_line(text);
    }
    // Text still in the buffer has to reach the output file before the commit, or the end of the
    // list would be missing.
    dirsmith::flush_list_text(text);
    ASSERT_TRUE(tabulon::commit_output_file(out));
    // 4096 is the allowance for one line on top of the piece, so even the hint of 1 GiB must not
    // make the buffer larger than 69632 bytes.
    EXPECT_LE(largest, kPiece + 4096);
    EXPECT_EQ(testing_support::read_text(path), expected);
  }
}

}  // namespace
