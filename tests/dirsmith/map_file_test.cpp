/*
 * Checks how .MAP files are read into export slots and written back out of them. The MapFile
 * fixture gives each test its own folder and PeFileInfo; its helpers write a text, run the reader
 * under output capture and turn the slots into strings for comparison. MapReaders runs the same
 * text through read_map and read_map_general and compares results, while MapWriter adds sections,
 * image base and timestamp for create_map. Slots are not emptied between reads by the read()
 * helper, so a test that reads repeatedly clears them first. The verbose flag and the time zone
 * are settings of the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "capture_output.h"
#include "list_text.h"
#include "map_file.h"
#include "run_flags.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using dirsmith::ExportEntry;
using dirsmith::PeFileInfo;
using dirsmith::PeSectionInfo;
using testing_support::capture_output;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Sets the zone that ctime() uses, for the .MAP timestamp line.
void use_time_zone(const char* zone) {
#ifdef _WIN32
  _putenv_s("TZ", zone);
  _tzset();
#else
  // The last argument makes setenv replace a zone that is already set, so the machine's own zone
  // cannot reach the expected text.
  setenv("TZ", zone, 1);
  // Makes the C library take up the changed TZ value.
  tzset();
#endif
}

// Tests share the global verbose flag, so it is cleared before and after each one: a test may
// leave it set, even when it stops early.
class MapFile : public testing::Test {
 protected:
  void SetUp() override { dirsmith::verbose = 0; }
  void TearDown() override { dirsmith::verbose = 0; }

  // Reads `text` as a .MAP file of a PE file with `sections` sections.
  int32_t read(const std::string& text, int32_t sections = 3) {
    // Overwrites the same file on each call and leaves the slots as they are; the captured
    // messages go to `out` for the caller to compare.
    write_text(map_name(), text);
    const auto read = capture_output([&] { return dirsmith::read_map(map_name().c_str(), peinfo->exports, sections); });
    out = read.out;
    return read.result;
  }

  std::string map_name() const { return dir.file("game.map"); }

  // The slots as "segment:offset name", up to the first empty one.
  std::vector<std::string> entries() const {
    std::vector<std::string> result;
    for (const auto& slot : peinfo->exports) {
      // Entries are expected without gaps, so the first empty slot ends the list; after a refused
      // file this yields the entries taken before the bad line.
      if (slot == nullptr) break;
      // The longest line is 4 + 1 + 8 + 1 characters plus a name of 255 and the terminator, 270 in
      // all.
      char text[300];
      std::snprintf(text, sizeof text, "%04X:%08lX %s", slot->segment, static_cast<unsigned long>(slot->offset),
                    slot->srcname);
      result.push_back(text);
      // A .MAP file supplies just the source name; the reader must leave the other name empty and
      // the name's RVA at 0.
      EXPECT_STREQ(slot->dstname, "");
      EXPECT_EQ(slot->name_rva, 0u);
    }
    return result;
  }

  TempDir dir;
  std::unique_ptr<PeFileInfo> peinfo = std::make_unique<PeFileInfo>();
  // What the last read() or write() printed; each call replaces it.
  std::string out;
};

using Entries = std::vector<std::string>;

struct ReadCase {
  const char* title;
  std::string text;
  int32_t result;
  // Entries found before a bad line stay in the slots, so rows with a negative result can list
  // some as well.
  Entries entries;
  std::string out;
};

const std::string kHeader =
    " game\n\n Timestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)\n\n"
    "  Address         Publics by Name              Rva+Base\n\n";

// Until the first entry, a line that does not start with 0 is header and skipped; after it, such a
// line refuses the file. Messages count entries from 0 but lines from 1, blank ones included. The
// section slot is segment & 0x3F: 0x0FFF gives 63, which is empty, while the oversized 012341 is
// first cut to 0x2341 and then selects slot 1.
const ReadCase kReadCases[] = {
    {"empty file", "", 0, {}, "Got 0 entries from .MAP file.\n"},
    {"header only", kHeader, 0, {}, "Got 0 entries from .MAP file.\n"},
    {"entries behind a header, fourth column ignored",
     kHeader + "  0001:00001234   _Run                          00402234\n  0002:00000010   _table\n",
     2,
     {"0001:00001234 _Run", "0002:00000010 _table"},
     "Got 2 entries from .MAP file.\n"},
    {"blank lines anywhere, CR LF line ends, tabs",
     "\r\n  0001:00000010   A\r\n\r\n\t0003:FFFFFFFF\tB\r\n   \n", 2,
     {"0001:00000010 A", "0003:FFFFFFFF B"}, "Got 2 entries from .MAP file.\n"},
    {"scan format details", "0001:10 a\n0:0 b\n  0002 :5 c\n", -2, {"0001:00000010 a", "0000:00000000 b"},
     "Error reading export entry 2 (line 3)!\n"},
    {"a space after the colon is allowed", "0001: 20 a\n", 1, {"0001:00000020 a"},
     "Got 1 entries from .MAP file.\n"},
    {"a header line starting with 0 is an entry line", "Linker output\n0 warnings\n", -2, {},
     "Error reading export entry 0 (line 2)!\n"},
    {"a trailing line after the entries", kHeader + "  0001:00000010   _Run\n\n entry point at 0001:00000000\n", -2,
     {"0001:00000010 _Run"}, "Export entry 1 (line 9) does not start with 4-digit segment number!\n"},
    {"segment 1A2B before any entry is header", "  1A2B:00000000 x\n  0001:00000004 y\n", 1,
     {"0001:00000004 y"}, "Got 1 entries from .MAP file.\n"},
    {"segment 1A2B after an entry", "  0001:00000004 y\n  1A2B:00000000 x\n", -2, {"0001:00000004 y"},
     "Export entry 1 (line 2) does not start with 4-digit segment number!\n"},
    {"no name", "  0001:00000004\n", -2, {}, "Error reading export entry 0 (line 1)!\n"},
    {"no colon", "  0001 00000004 x\n", -2, {}, "Error reading export entry 0 (line 1)!\n"},
    {"no offset digits", "  0001:zz x\n", -2, {}, "Error reading export entry 0 (line 1)!\n"},
    // The low six bits select the section slot: 0041 is slot 1, 0040 the
    // placeholder slot 0; slot 4 is empty in a file of 3 sections.
    {"segments that select a section", "0000:1 a\n0003:2 b\n0041:3 c\n0040:4 d\n", 4,
     {"0000:00000001 a", "0003:00000002 b", "0041:00000003 c", "0040:00000004 d"},
     "Got 4 entries from .MAP file.\n"},
    {"a segment without section", "0001:10 a\n\n0004:20 b\n0001:30 c\n", -2, {"0001:00000010 a"},
     "Export entry 1 (line 3) names segment 0004, but the file has only 3 sections!\n"},
    {"masked to an empty slot", "0FFF:10 a\n", -2, {},
     "Export entry 0 (line 1) names segment 0FFF, but the file has only 3 sections!\n"},
    // Longer fields keep their low bits, the same on every platform.
    {"oversized numbers", "012341:123456789 a\n", 1, {"2341:23456789 a"}, "Got 1 entries from .MAP file.\n"},
    // Sixteen digits are the most that 64 bits hold; a longer number is
    // read as the largest one, whose low bits are all ones.
    {"16 and 17 digits", "0001:123456789ABCDEF0 a\n0001:123456789ABCDEF01 b\n", 2,
     {"0001:9ABCDEF0 a", "0001:FFFFFFFF b"}, "Got 2 entries from .MAP file.\n"},
    {"0x and a sign before the offset", "0001:0x1F a\n0001:+2F b\n0001:-1 c\n", 3,
     {"0001:0000001F a", "0001:0000002F b", "0001:FFFFFFFF c"}, "Got 3 entries from .MAP file.\n"},
    {"lower-case digits", "0001:abcdef a\n", 1, {"0001:00ABCDEF a"}, "Got 1 entries from .MAP file.\n"},
};

TEST_F(MapFile, ReadsEntryLinesAndRefusesBadOnes) {
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(c.title);
    // read() does not empty the slots, so without this entries of the row before could show up in
    // the comparison.
    dirsmith::clear_export_slots(peinfo->exports);
    EXPECT_EQ(read(c.text), c.result);
    EXPECT_EQ(entries(), c.entries);
    EXPECT_EQ(out, c.out);
  }
}

// The reader with its fast path for entry lines as written and the general
// reader alone must agree on everything: result, messages and entries.
class MapReaders : public MapFile {
 protected:
  using Reader = int32_t (*)(const char*, dirsmith::ExportSlots&, int32_t);

  // Everything a caller can observe from one reading, taken as copies, so the next reader may
  // reuse the slots and the file.
  struct Reading {
    int32_t result;
    std::string out;
    Entries entries;
  };

  Reading read_with(Reader reader, const std::string& text, int32_t sections) {
    // Emptied before each reader, so entries left by the fast one cannot pass for those of the
    // general one.
    dirsmith::clear_export_slots(peinfo->exports);
    write_text(map_name(), text);
    const auto read = capture_output([&] { return reader(map_name().c_str(), peinfo->exports, sections); });
    return {read.result, read.out, entries()};
  }

  void expect_readers_agree(const std::string& what, const std::string& text, int32_t sections = 3) {
    // The hint lines are printed only in verbose mode, so both settings are needed to compare all
    // messages. The flag ends up at 1, and TearDown clears it.
    for (const int verbose : {0, 1}) {
      dirsmith::verbose = verbose;
      const Reading fast = read_with(dirsmith::read_map, text, sections);
      const Reading general = read_with(dirsmith::read_map_general, text, sections);
      EXPECT_EQ(fast.result, general.result) << what;
      EXPECT_EQ(fast.out, general.out) << what;
      EXPECT_EQ(fast.entries, general.entries) << what;
    }
  }
};

TEST_F(MapReaders, AgreeOnLinesNearTheWrittenShape) {
  // The shape the fast path is made for: two blanks, four and eight digits, three blanks, then the
  // name. The cases below put it around lines that depart from it, so the change from one path to
  // the other is tried too.
  const std::string written = "  0001:00001234   _Run                          00402234\n";
  const std::string name_255(255, 'n');
  // The text up to the one-letter name has 19 characters, which is why 19 is taken from the wanted
  // line length. The 45 in the NUL row counts all its bytes, 22 + 12 + 11, as the literal alone
  // would end at its first NUL.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"written lines behind a header", kHeader + written + written + "  0002:00000010   _table   0\n"},
      {"no line feed at the end", written + "  0001:00000010   _last"},
      {"numbers, then the line feed", written + "  0001:00000010\n  0001:00000020   next\n"},
      {"numbers, blanks, then the line feed", written + "  0001:00000010   \n  0001:00000020   next\n"},
      {"a short line before another", "0001:1\n0001:00000020 next\n"},
      {"numbers of other widths", "  001:00000010   a\n  0001:0000010   b\n  0001:000000010   c\n"},
      {"a fifth segment digit", "  00001:00000010   a\n"},
      {"tabs, CR LF, form feeds", "\t0001:00000010   a\r\n  0001:00000010\ta\n  0001:00000010 \fa\n"},
      {"a NUL in the name, the numbers, before the line", std::string("  0001:00000010   a\0b\n  0001:000\0\n\0 0001:1 x\n", 45)},
      {"bytes above 0x7F and control bytes in names", "  0001:00000010   \x80\xff\x01\x1f\n"},
      {"a segment without section", written + "  0004:00000010   a\n" + written},
      {"a segment masked to a section", "  0041:00000010   a\n  0FFF:00000010   b\n"},
      {"names of 254, 255 and 300 characters",
       "  0001:00000010   " + name_255.substr(1) + "\n  0001:00000010   " + name_255 + " x\n  0001:00000010   " +
           std::string(300, 'm') + "\n"},
      {"a line of 4094 characters and its line feed", "  0001:00000010   a" + std::string(4094 - 19, ' ') + "\n" + written},
      {"a line of 4095 characters and its line feed", "  0001:00000010   a" + std::string(4095 - 19, ' ') + "\n" + written},
      // The line reader cuts it after 4095 characters: its rest is a line
      // of its own, an entry here.
      {"a line of 4096 characters", "  0001:00000010   a" + std::string(4095 - 19, ' ') + "0001:00000020 b\n"},
      {"a name across the line reader's cut", "  0001:00000010   " + std::string(4200, 'q') + "\n" + written},
      {"a line after the entries", written + " entry point at 0001:00000000\n"},
      {"a trailing comment line", written + "; done\n"},
  };
  for (const auto& c : cases) expect_readers_agree(c.what, c.text);
  // Names of every length around the 8-byte steps in which the fast path
  // looks for their end, ended by each kind of byte that ends one, by a
  // control byte that does not, and by the line feed alone.
  std::string ends;
  for (size_t length = 1; length <= 26; ++length) {
    for (const char after : {' ', '\t', '\r', '\v', '\f', '\0', '\x01', '\n'}) {
      ends += "  0001:00000010   " + std::string(length, 'e') + after + "tail\n";
    }
  }
  expect_readers_agree("names ended by each byte", ends);
  // With no sections every segment's slot is empty but the placeholder's.
  expect_readers_agree("no sections", "  0000:00000010   a\n  0040:00000010   b\n" + written, 0);
}

// Lines built from pieces of the written shape and its near misses, with
// and without line feeds: the pieces cover every check the fast path
// makes.
TEST_F(MapReaders, AgreeOnRandomLines) {
  // The single NUL is built as a string of length 1, because "\0" as a literal would convert to an
  // empty string.
  const std::string pieces[] = {"  ", " ", "\t", "0001", "0004", "0041", ":", "00001234", "0000123", "g",
                                "   ", "_Run", "\n", "\r\n", "x y", "0x1", std::string(1, '\0'), "\x80", "; c", "0"};
  // The seed is fixed and the numbers are reduced with % rather than by a library distribution, so
  // the same texts arise on every platform and a failing round can be repeated.
  std::mt19937 random(12);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int line = static_cast<int>(random() % 12); line > 0; --line) {
      // About half the lines are complete entries. With pieces alone most texts would be refused
      // early, and little behind the first line would be compared.
      if (random() % 2 == 0) {
        text += "  0001:00000010   _name" + std::to_string(line) + "   0040\n";
        continue;
      }
      // Takes 0 to 7 pieces and adds no line feed, so a line ends only if a piece ends it and may
      // otherwise run into the next.
      for (int piece = static_cast<int>(random() % 8); piece > 0; --piece) text += pieces[random() % std::size(pieces)];
    }
    expect_readers_agree("round " + std::to_string(round), text);
  }
}

TEST_F(MapFile, VerboseModeAddsTheHints) {
  dirsmith::verbose = 1;
  // One row for each kind of refused line. The second output line is the hint that verbose mode
  // adds, and it differs with the cause.
  const struct {
    std::string text;
    std::string out;
  } cases[] = {
      {"0001:10 a\nx\n",
       "Export entry 1 (line 2) does not start with 4-digit segment number!\n"
       "Fix the .MAP file with text editor and try again.\n"},
      {"0001:10\n", "Error reading export entry 0 (line 1)!\nFix the .MAP file and then retry.\n"},
      {"0005:10 a\n",
       "Export entry 0 (line 1) names segment 0005, but the file has only 3 sections!\n"
       "Fix the .MAP file so that every segment names a section of the PE file.\n"},
  };
  for (const auto& c : cases) {
    dirsmith::clear_export_slots(peinfo->exports);
    EXPECT_EQ(read(c.text), -2);
    EXPECT_EQ(out, c.out);
  }
  const auto missing =
      capture_output([&] { return dirsmith::read_map(dir.file("missing.map").c_str(), peinfo->exports, 3); });
  // A file that cannot be opened gives -1, apart from the -2 of a file that was read and refused.
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.out,
            "Can't open '" + dir.file("missing.map") +
                "' for reading!\nCheck if file name is correct, and you have rights to read it.\n");
}

TEST_F(MapFile, NamesAreCutAfter255CharactersAndLongLinesSplit) {
  const std::string name(300, 'n');
  // 4095 characters make one read; the rest of the line is read as the next
  // line, which starts with 0 here and is read as an entry of its own.
  const std::string long_line = "0001:1 x" + std::string(4095 - 8, ' ') + "0002:2 second\n";
  // "0001:1 x" has 8 characters and 4087 blanks fill it up to 4095, so the cut falls just before
  // "0002:2 second" and the two lines of the file give three entries.
  EXPECT_EQ(read("0001:00000010 " + name + " rest\n" + long_line), 3);
  EXPECT_EQ(entries(), (Entries{"0001:00000010 " + std::string(255, 'n'), "0001:00000001 x", "0002:00000002 second"}));
}

TEST_F(MapFile, AFolderIsAReadErrorNotAnEmptyList) {
  fs::create_directory(dir.path() / "folder.map");
  const auto folder =
      capture_output([&] { return dirsmith::read_map(dir.file("folder.map").c_str(), peinfo->exports, 3); });
#ifdef _WIN32
  // On Windows opening a folder as a file already fails, so this is the status for a file that
  // cannot be opened.
  EXPECT_EQ(folder.result, -1);
#else
  // Here the folder opens and the first read fails. Without a check for read errors that would
  // look like the end of an empty file, and the result would be 0.
  EXPECT_EQ(folder.result, -4);
  EXPECT_EQ(folder.out, "Read error in '" + dir.file("folder.map") + "'.\n");
#endif
}

TEST_F(MapFile, AcceptsMaxExportsMinusOneEntries) {
  std::string text;
  // The decimal digits of i are read as hex, so i = 10 gives offset 0x10; the offsets still differ
  // from each other.
  for (int i = 0; i < dirsmith::MAX_EXPORTS - 1; ++i) text += "  0001:" + std::to_string(i) + "   n" + std::to_string(i) + "\n";
  EXPECT_EQ(read(text), 32766);
  EXPECT_EQ(out, "Got 32766 entries from .MAP file.\n");
  // The slots are full from the first read and have to be emptied before the second.
  dirsmith::clear_export_slots(peinfo->exports);
  dirsmith::verbose = 1;
  // The line "last" is entry 32767 and reaches the limit, so the whole file is refused with -6
  // rather than cut short at the line before.
  EXPECT_EQ(read(text + "  0001:FFFFFF   last\n  0001:FFFFFE   after\n"), -6);
  EXPECT_EQ(out, "Too many (over 32767) exports in .MAP file!\nStrip the file or increase MAX_EXPORTS to fix this.\n");
}

// A PE file of three sections; slot 0 is the placeholder.
void add_sections(PeFileInfo& peinfo) {
  // Slot 0 has an RVA far from the others, so an address worked out through the placeholder is
  // easy to tell in the output.
  const uint32_t rvas[] = {0x0F000000, 0x1000, 0x3000, 0x5000};
  for (int slot = 0; slot < 4; ++slot) {
    peinfo.sections[slot] = std::make_unique<PeSectionInfo>();
    peinfo.sections[slot]->rva = rvas[slot];
  }
  // Counts the real sections only; the placeholder in slot 0 is not included.
  peinfo.sections_count = 3;
}

void add_export(PeFileInfo& peinfo, uint16_t segment, uint32_t offset, const char* name) {
  // The old count is the index of the new slot and the count then moves past it, so a test can
  // leave a gap by raising exports_count itself.
  ExportEntry* entry = dirsmith::new_export_entry(peinfo.exports, peinfo.exports_count++);
  entry->segment = segment;
  entry->offset = offset;
  // Both names are the same, so the expected text does not depend on which of them is written.
  dirsmith::set_export_names(peinfo.exports, *entry, name, name);
}

class MapWriter : public MapFile {
 protected:
  void SetUp() override {
    // The base class clears the verbose flag, so its SetUp has to be called here.
    MapFile::SetUp();
    add_sections(*peinfo);
    peinfo->image_base = 0x400000;
    // These are seconds since 1970 and stand for 10:40:43 on 3 January 2020 in UTC, the time the
    // expected headers show.
    peinfo->timestamp = 0x5E0F1A2B;
  }

  // The default has a folder in front, yet the expected header starts with plain "game.dll": the
  // writer must drop the path.
  dirsmith::Status write(const char* fname_out = "out/game.dll") {
    const auto written = capture_output([&] { return dirsmith::create_map(map_name().c_str(), fname_out, *peinfo); });
    out = written.out;
    return written.result;
  }
};

// The lines before the first entry of a .MAP file written for "game.dll" at
// load address 0x400000; `timestamp` is what follows "Timestamp is ".
std::string map_header(const std::string& timestamp) {
  return "game.dll\n"
         "\n"
         "Timestamp is " + timestamp + "\n"
         "Preferred load address is 00400000\n"
         "\n"
         "  Address         Publics by Name               Rva+Base\n"
         "\n";
}

TEST_F(MapWriter, WritesTheHeaderAndOneLinePerEntry) {
  // The header shows local time, so the zone has to be fixed before the file is written.
  use_time_zone("UTC0");
  add_export(*peinfo, 1, 0x10, "_Run");
  // With 40 characters the name overruns its column of 29. It must not be cut; the address just
  // follows after one blank.
  add_export(*peinfo, 2, 0xFFFF, "a_name_that_is_longer_than_29_characters");
  // Raises the count without filling the slot, so the writer meets an empty slot between two
  // entries and must step over it.
  peinfo->exports_count++;  // a slot emptied by the export section
  // Segment 0x43 selects slot 3 through its low six bits, giving 0x400000 + 0x5000 + 0 =
  // 0x00405000, but the line still shows 0043 as stored.
  add_export(*peinfo, 0x43, 0, "masked");
  add_export(*peinfo, 0, 4, "");
  EXPECT_EQ(write(), 0);
  // The number is exports_count with the emptied slot included, so it says 5 while the file has
  // four entry lines.
  EXPECT_EQ(out, "Written 5 names into .MAP file.\n");
  EXPECT_EQ(read_text(map_name()),
            map_header("5e0f1a2b (Fri Jan  3 10:40:43 2020)") +
            "  0001:00000010   _Run                          00401010\n"
            "  0002:0000FFFF   a_name_that_is_longer_than_29_characters 00412fff\n"
            "  0043:00000000   masked                        00405000\n"
            "  0000:00000004                                 0f400004\n");
}

// The lines of a list longer than one piece of the writer's buffer, as
// formatted printing gives them: names of every length up to the limit,
// numbers of every width.
TEST_F(MapWriter, ALongListIsWrittenAsPrintfWouldWriteIt) {
  use_time_zone("UTC0");
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name(static_cast<size_t>(i % 256), static_cast<char>('a' + i % 26));
    const auto segment = static_cast<uint16_t>(i % 4);
    // The product wraps in 32 bits and is then shifted by 0 to 31, which spreads the offsets over
    // every width. For i = 1 it is 0x9E3779B9 >> 1 = 0x4F1BBCDC, and with section 1 and the image
    // base the address is 0x4F5BCCDC.
    const uint32_t offset = 0x9E3779B9u * static_cast<uint32_t>(i) >> (i % 32);
    add_export(*peinfo, segment, offset, name.c_str());
    // Must hold the same values as add_sections, slot for slot, or the expected addresses would be
    // wrong.
    const uint32_t rvas[] = {0x0F000000, 0x1000, 0x3000, 0x5000};
    char line[400];
    std::snprintf(line, sizeof line, "  %04lX:%08lX   %-29s %08lx\n", static_cast<unsigned long>(segment),
                  static_cast<unsigned long>(offset), name.c_str(),
                  static_cast<unsigned long>(rvas[segment] + offset + peinfo->image_base));
    expected += line;
  }
  ASSERT_EQ(write(), 0);
  const std::string text = read_text(map_name());
  // Makes sure the list really spans several pieces. If kListPiece grows, the test stops here
  // instead of passing without crossing a piece's end.
  ASSERT_GT(text.size(), 2 * dirsmith::kListPiece);
  EXPECT_EQ(text, map_header("5e0f1a2b (Fri Jan  3 10:40:43 2020)") + expected);
}

TEST_F(MapWriter, TheTimestampIsShownInLocalTime) {
  peinfo->timestamp = 0;
  use_time_zone("UTC0");
  ASSERT_EQ(write("game.dll"), 0);
  EXPECT_EQ(read_text(map_name()), map_header("0 (Thu Jan  1 00:00:00 1970)"));
  // In a TZ value the number is what must be added to local time to reach UTC, so -5 means a clock
  // ahead of UTC and midnight becomes 05:00:00.
  use_time_zone("XST-5");  // five hours east of UTC
  ASSERT_EQ(write("game.dll"), 0);
  EXPECT_EQ(read_text(map_name()), map_header("0 (Thu Jan  1 05:00:00 1970)"));
  // The zone belongs to the process and would otherwise stay shifted for the tests that run later.
  use_time_zone("UTC0");
}

TEST_F(MapWriter, WhatItWritesReadsBack) {
  add_export(*peinfo, 1, 0x10, "_Run");
  // This offset has its top bit set, so a signed or shortened number anywhere on the way out or
  // back would show.
  add_export(*peinfo, 3, 0xABCDEF01, "?Fn@@YAXXZ");
  ASSERT_EQ(write(), 0);
  // Read into a second, empty structure, so that the checks cannot be met by the entries that were
  // just written.
  auto again = std::make_unique<PeFileInfo>();
  const auto read = capture_output([&] { return dirsmith::read_map(map_name().c_str(), again->exports, 3); });
  EXPECT_EQ(read.result, 2);
  EXPECT_EQ(read.out, "Got 2 entries from .MAP file.\n");
  EXPECT_EQ(again->exports[0]->segment, 1);
  EXPECT_EQ(again->exports[0]->offset, 0x10u);
  EXPECT_STREQ(again->exports[0]->srcname, "_Run");
  EXPECT_EQ(again->exports[1]->segment, 3);
  EXPECT_EQ(again->exports[1]->offset, 0xABCDEF01u);
  EXPECT_STREQ(again->exports[1]->srcname, "?Fn@@YAXXZ");
}

TEST_F(MapWriter, FailuresLeaveNoFile) {
  add_export(*peinfo, 1, 0x10, "_Run");
  dirsmith::verbose = 1;
  // The folder "missing" does not exist, so creating the file fails at once.
  const auto uncreatable =
      capture_output([&] { return dirsmith::create_map(dir.file("missing/x.map").c_str(), "game.dll", *peinfo); });
  EXPECT_EQ(uncreatable.result, -1);
  EXPECT_EQ(uncreatable.out,
            "Can't create file '" + dir.file("missing/x.map") + "'!\nCheck if you have rights to write to it.\n");
#ifndef _WIN32
  // Linux lets this device be opened but fails every write to it for lack of space, so the error
  // comes after the output was opened and must still be reported.
  const auto full = capture_output([&] { return dirsmith::create_map("/dev/full", "game.dll", *peinfo); });
  EXPECT_EQ(full.result, -5);
  EXPECT_EQ(full.out, "Write error in '/dev/full'.\n");
#endif
  // An entry whose segment selects no section is refused before the file
  // is created, rather than read through the empty slot.
  add_export(*peinfo, 4, 0x20, "lost");
  // The lost entry has index 1, and the flag set above is still 1, so the hint follows the
  // message.
  EXPECT_EQ(write(), -1);
  EXPECT_EQ(out,
            "Export entry 1 names segment 0004, but the file has only 3 sections!\n"
            "Fix the .MAP file so that every segment names a section of the PE file.\n");
  // Nothing in this test wrote to this name before, so a file here could only come from the
  // refused write.
  EXPECT_FALSE(fs::exists(map_name()));
}

}  // namespace
