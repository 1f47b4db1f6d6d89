// The forms of symbol file that a rebuild reads: a linker map, the output
// of nm, the plain .MAP file, and the choice between them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_output.h"
#include "loaded_pe.h"
#include "map_file.h"
#include "pe_builder.h"
#include "run_flags.h"
#include "symbol_file.h"
#include "test_files.h"

namespace {

using dirsmith::MapForm;
using dirsmith::MapReading;
using testing_support::capture_output;
using testing_support::LoadedPe;
using testing_support::TempDir;
using testing_support::write_text;

using Entries = std::vector<std::string>;

// The image the symbols belong to, at ImageBase 0x400000:
//   slot 1 .text  RVA 0x1000, VirtualSize 0x1000, SizeOfRawData 0x200
//   slot 2 .data  RVA 0x2000, VirtualSize 0x100,  SizeOfRawData 0x400
//   slot 3 .bss   RVA 0x3000, VirtualSize 0x800,  no raw data
// so .data reaches 0x2400 through its raw data, and 0x2400 to 0x3000 and
// everything from 0x3800 on lie in no section.
testing_support::Bytes symbols_image() {
  // The expectations below rest on this layout. .data is larger on disk than in memory and .bss
  // has no bytes on disk, so tests can tell whether an address is looked up by the virtual size,
  // the raw size or the larger of both.
  testing_support::PeBuilder pe;
  pe.add_section(".text", 0x1000, 0x200);
  pe.add_section(".data", 0x100, 0x400);
  pe.add_section(".bss", 0x800, 0);
  return pe.build();
}

// Shared ground for the tests that read symbol files. The image is loaded once per test and used
// for its reads, while read() clears the export slots and replaces out, so entries() and out
// describe the latest read. A test that compares two reads has to copy the results of the first
// before it starts the second.
class SymbolFile : public testing::Test {
 protected:
  // The flag is global to the test program. Resetting it before and after keeps a test that turns
  // it on, or stops halfway, from changing the messages other tests expect.
  void SetUp() override { dirsmith::verbose = 0; }
  void TearDown() override { dirsmith::verbose = 0; }

  // Reads `text` in the form `how` asks for; `out` gets what was printed,
  // with the file's name written as <map>.
  int32_t read(const std::string& text, const MapReading& how) {
    write_text(map_name(), text);
    // Without this the entries of an earlier read would still sit in the slots, and a shorter list
    // would seem to end with them.
    dirsmith::clear_export_slots(pe.peinfo->exports);
    const auto read = capture_output([&] { return dirsmith::read_symbol_file(map_name().c_str(), how, *pe.peinfo); });
    out = read.out;
    // The temporary path differs from run to run, so it is replaced before the text is compared.
    // The search starts at the front again after each replacement and ends because "<map>" does
    // not contain the path.
    for (size_t at = out.find(map_name()); at != std::string::npos; at = out.find(map_name())) {
      out.replace(at, map_name().size(), "<map>");
    }
    // Messages belong on standard output, the refusals included. Checking it here covers each read
    // made through this helper.
    EXPECT_EQ(read.err, "");
    return read.result;
  }

  std::string map_name() const { return dir.file("game.map"); }

  // The slots as "segment:offset name", up to the first empty one.
  Entries entries() const {
    // Stopping at the first null slot relies on the readers filling slots from 0 without gaps. The
    // list thus also shows how many entries were stored before a failure.
    Entries result;
    for (const auto* slot : pe.peinfo->exports) {
      if (slot == nullptr) break;
      // Room for the four segment digits, the colon, the eight offset digits, a blank, a name of
      // 255 characters and the closing NUL, 270 in all. snprintf would cut anything longer rather
      // than overrun the buffer.
      char text[300];
      std::snprintf(text, sizeof text, "%04X:%08lX %s", slot->segment, static_cast<unsigned long>(slot->offset),
                    slot->srcname);
      result.push_back(text);
    }
    return result;
  }

  TempDir dir;
  LoadedPe pe = testing_support::load_pe(symbols_image());
  std::string out;
};

// The fields of MapReading are, in order, the form, whether static symbols are taken too, and
// whether a leading underscore is stripped. Those left out keep their defaults, and an empty
// MapReading stands for the automatic choice.
constexpr MapReading kAuto{};
constexpr MapReading kPlain{MapForm::kPlain};
constexpr MapReading kLinker{MapForm::kLinker};
constexpr MapReading kLinkerStatics{MapForm::kLinker, true};
constexpr MapReading kNm{MapForm::kNm};

// What lld-link /MAP writes before its public symbols (link.exe and the map
// commands of disassemblers write the same shape): lines 1 to 12.
const std::string kLinkerHead =
    " game\n"
    "\n"
    " Timestamp is 5f5e1000 (Sun Sep 13 12:26:40 2020)\n"
    "\n"
    " Preferred load address is 00400000\n"
    "\n"
    " Start         Length     Name                   Class\n"
    " 0001:00000000 00000078H .text                   CODE\n"
    " 0002:00000000 0000001cH .data                   DATA\n"
    "\n"
    "  Address         Publics by Value              Rva+Base       Lib:Object\n"
    "\n";

// Public symbols from line 13 on, then what follows the table.
const std::string kPublics =
    " 0000:00000000       ___safe_se_handler_count   00000000     <absolute>\n"
    " 0001:00000000       _game_start@12             00401000 f   game.obj\n"
    " 0001:00000020       @fast@8                    00401020 f   game.obj\n"
    " 0001:00000040       ?Method@Class@@QAEXXZ      00401040 f   game.obj\n"
    " 0002:00000004       _count                     00402004     game.obj\n"
    "\n"
    " entry point at        0001:00000000\n"
    "\n"
    " Static symbols\n"
    "\n"
    " 0001:00000060       _helper                    00401060 f   game.obj\n"
    " 0002:00000008       _count                     00402008     other.obj\n";

// What kPublics must give without the statics: the absolute symbol in segment 0000 is dropped, and
// nothing behind the entry point line is read.
const Entries kPublicEntries = {"0001:00000000 _game_start@12", "0001:00000020 @fast@8",
                                "0001:00000040 ?Method@Class@@QAEXXZ", "0002:00000004 _count"};

// This count is printed in quiet mode as well. Verbose mode adds a line for each skipped symbol in
// front of it.
const std::string kSkippedOneAbsolute = "Skipped 1 absolute symbols (segment 0000), which have no place in the image.\n";

// One input, the form to read it in, and what must come of it. For a refused file the entries are
// those stored before the bad line, and out has the path already replaced by <map>.
struct ReadCase {
  const char* title;
  std::string text;
  MapReading how;
  int32_t result;
  Entries entries;
  std::string out;
};

const ReadCase kLinkerCases[] = {
    {"lld-link's map: the title and the segment table skipped, the table ends at the entry point",
     kLinkerHead + kPublics, kLinker, 4, kPublicEntries, kSkippedOneAbsolute + "Got 4 entries from .MAP file.\n"},
    {"CR LF line ends and tabs",
     "game\r\n\r\n Start Length Name Class\r\n\t0001:00000000 00000078H .text CODE\r\n"
     "\tAddress\tPublics by Value\tRva+Base\r\n\r\n\t0001:00000010\t_run\t00401010 f\r\n"
     "\t0002:00000000\t_data\r\n\r\n\tentry point at\t0001:00000010\r\n",
     kLinker, 2, {"0001:00000010 _run", "0002:00000000 _data"}, "Got 2 entries from .MAP file.\n"},
    // The statics repeat _count: taken here, refused later by the
    // duplicate-name check.
    {"--map-statics takes the static symbols too", kLinkerHead + kPublics, kLinkerStatics, 6,
     {"0001:00000000 _game_start@12", "0001:00000020 @fast@8", "0001:00000040 ?Method@Class@@QAEXXZ",
      "0002:00000004 _count", "0001:00000060 _helper", "0002:00000008 _count"},
     kSkippedOneAbsolute + "Got 6 entries from .MAP file.\n"},
    {"a statics table without a line before it ends the public symbols itself",
     kLinkerHead + " 0001:00000000 _start\n Static symbols\n 0001:00000010 _local\n", kLinkerStatics, 2,
     {"0001:00000000 _start", "0001:00000010 _local"}, "Got 2 entries from .MAP file.\n"},
    {"--map-statics without a statics table", kLinkerHead + " 0001:00000000 _start\n entry point at 0001:0\n",
     kLinkerStatics, 1, {"0001:00000000 _start"}, "Got 1 entries from .MAP file.\n"},
    {"the statics table ends at its own end marker",
     kLinkerHead + " 0001:00000000 _start\n Static symbols\n 0001:00000010 _local\n"
                   "FIXUPS: 1010 -10 -20\nFIXUPS: 2000 4\n",
     kLinkerStatics, 2, {"0001:00000000 _start", "0001:00000010 _local"}, "Got 2 entries from .MAP file.\n"},
    {"FIXUPS: lines end the table", kLinkerHead + " 0001:00000000 _start\nFIXUPS: 1010 -10 -20 (reloc)\n", kLinker, 1,
     {"0001:00000000 _start"}, "Got 1 entries from .MAP file.\n"},
    {"an Exports table ends it", kLinkerHead + " 0001:00000000 _start\n\n Exports\n\n  ordinal    name\n\n        1    _start\n",
     kLinker, 1, {"0001:00000000 _start"}, "Got 1 entries from .MAP file.\n"},
    {"a disassembler's entry point line ends it",
     kLinkerHead + " 0001:00000000 _start\n\nProgram entry point at 0001:00000000\n", kLinker, 1,
     {"0001:00000000 _start"}, "Got 1 entries from .MAP file.\n"},
    {"a line number table ends it",
     kLinkerHead + " 0001:00000000 _start\n\nLine numbers for game.obj(game.c) segment .text\n\n    12 0001:00000000\n",
     kLinker, 1, {"0001:00000000 _start"}, "Got 1 entries from .MAP file.\n"},
    {"the end of the file ends it", kLinkerHead + " 0001:00000000 _start", kLinker, 1, {"0001:00000000 _start"},
     "Got 1 entries from .MAP file.\n"},
    {"only absolute symbols", kLinkerHead + " 0000:00000000 ___safe_se_handler_count\n 0000:00000001 _abs\n", kLinker,
     0, {}, "Skipped 2 absolute symbols (segment 0000), which have no place in the image.\nGot 0 entries from .MAP file.\n"},
    {"a marker glued to more text is no end",
     kLinkerHead + " 0001:00000000 _start\n Exports_table\n", kLinker, -2, {"0001:00000000 _start"},
     "Export entry 1 (line 14) does not start with 4-digit segment number!\n"},
    {"a bad line inside the table, counted in the file's lines",
     kLinkerHead + " 0001:00000000 _start\n\n 0002:00000004 _count\n Line two of nothing\n", kLinker, -2,
     {"0001:00000000 _start", "0002:00000004 _count"},
     "Export entry 2 (line 16) does not start with 4-digit segment number!\n"},
    {"an entry without a name", kLinkerHead + " 0001:00000000\n", kLinker, -2, {},
     "Error reading export entry 0 (line 13)!\n"},
    {"a segment beyond the sections", kLinkerHead + " 0001:00000000 _start\n 0004:00000000 _far\n", kLinker, -2,
     {"0001:00000000 _start"}, "Export entry 1 (line 14) names segment 0004, but the file has only 3 sections!\n"},
    {"no public-symbol table", " game\n\n Start Length Name Class\n 0001:00000000 00000078H .text CODE\n", kLinker, -2,
     {}, "No table of public symbols in '<map>': no line holds \"Publics by Value\"!\n"},
    {"a .MAP file of extract mode is no linker map",
     "game.dll\n\n  Address         Publics by Name               Rva+Base\n\n  0001:00000010   _Run   00401010\n",
     kLinker, -2, {}, "No table of public symbols in '<map>': no line holds \"Publics by Value\"!\n"},
    {"an empty file", "", kLinker, -2, {}, "No table of public symbols in '<map>': no line holds \"Publics by Value\"!\n"},
    // An entry line may hold anything behind its name, the header's words
    // too; the column header never starts with the digit 0.
    {"an entry line holding the header's words is no header",
     " 0001:00000000 _early Publics by Value\n  Address  Publics by Value\n\n 0001:00000010 _start\n", kLinker, 1,
     {"0001:00000010 _start"}, "Got 1 entries from .MAP file.\n"},
    // "Publics by Name" comes first in some maps; only the table by value
    // is read.
    {"a table by name before the one by value",
     "  Address   Publics by Name\n\n 0001:00000010 _b\n 0001:00000000 _a\n\n"
     "  Address   Publics by Value\n\n 0001:00000000 _a\n 0001:00000010 _b\n",
     kLinker, 2, {"0001:00000000 _a", "0001:00000010 _b"}, "Got 2 entries from .MAP file.\n"},
};

// Entries are compared for the refused files too, which fixes that symbols before a bad line stay
// in their slots and are not cleared on failure.
TEST_F(SymbolFile, LinkerMapsGiveTheirPublicSymbols) {
  for (const auto& c : kLinkerCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(read(c.text, c.how), c.result);
    EXPECT_EQ(entries(), c.entries);
    EXPECT_EQ(out, c.out);
  }
}

// A file that holds the column header reads the same under auto.
TEST_F(SymbolFile, AutoReadsEveryFileWithThePublicsHeaderAsALinkerMap) {
  for (const auto& c : kLinkerCases) {
    // Files without these words are left out, because auto reads them by the plain rules and gives
    // other results and messages than the forced linker form.
    if (c.text.find("Publics by Value") == std::string::npos) continue;
    SCOPED_TRACE(c.title);
    // Changes the form alone, on a copy, so that the cases asking for static symbols still ask for
    // them.
    MapReading how = c.how;
    how.form = MapForm::kAuto;
    EXPECT_EQ(read(c.text, how), c.result);
    EXPECT_EQ(entries(), c.entries);
    EXPECT_EQ(out, c.out);
  }
}

// Lines before the column header that the .MAP rules refuse: a title that
// begins with the digit 0, a segment table naming a segment that the image
// does not have, a heading between the segment table and the symbols.
TEST_F(SymbolFile, AutoTakesALinkerMapWhoseHeadThePlainRulesRefuse) {
  // The same valid table of one symbol follows each of the heads below, so the result under auto
  // is the same for all of them and just the head makes the difference.
  const std::string table = "  Address         Publics by Value\n\n 0001:00000010 _run\n";
  // The expected refusals show how the plain rules go wrong on these heads. They take a line
  // starting with 0 for an entry, so "0game" fails at once, and in the second case the segment
  // table's first row becomes entry 0 before its second row names segment 9. In the third, an
  // entry has already been read, so the heading can no longer pass as part of a title.
  const struct {
    const char* title;
    std::string text;
    std::string plain_out;  // the refusal of the same file read as plain
  } cases[] = {
      {"a title beginning with 0", "0game\n\n" + table, "Error reading export entry 0 (line 1)!\n"},
      {"a segment beyond the sections",
       " Start Length Name Class\n 0001:00000000 00000078H .text CODE\n 0009:00000000 00000020H extern XTRN\n\n" + table,
       "Export entry 1 (line 3) names segment 0009, but the file has only 3 sections!\n"},
      {"a heading behind the segment table",
       " 0001:00000000 00000078H .text CODE\n\nDetailed map of segments\n\n 0001:00000000 00000078 C=CODE\n\n" + table,
       "Export entry 1 (line 3) does not start with 4-digit segment number!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(read(c.text, kAuto), 1);
    EXPECT_EQ(entries(), Entries{"0001:00000010 _run"});
    EXPECT_EQ(out, "Got 1 entries from .MAP file.\n");
    // Reading the same file as plain proves that the head really is one those rules refuse.
    // Otherwise the success under auto would say nothing about the choice of form.
    EXPECT_EQ(read(c.text, kPlain), -2);
    EXPECT_EQ(out, c.plain_out);
  }
}

// Without the column header, auto is the .MAP reader of old: the same
// entries, messages and results as read_map, and no word of the form.
TEST_F(SymbolFile, AutoReadsAFileWithoutThePublicsHeaderAsPlain) {
  // The header as extract mode writes it says "Publics by Name". It differs from the linker's
  // column header in the last word alone, and that word keeps such a file with the plain reader.
  const std::string extract_header =
      "game.dll\n\nTimestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)\nPreferred load address is 00400000\n\n"
      "  Address         Publics by Name               Rva+Base\n\n";
  // The inputs mix valid files with refused ones, because messages and stored entries must agree
  // on failure too. One of them holds "Publics by Value" behind an entry: that line starts with
  // the digit 0, so it is no column header and the file stays plain.
  const std::string texts[] = {
      "",
      extract_header + "  0001:00000010   _Run                          00401010\n"
                       "  0002:00000004   _table                        00402004\n",
      " Start Length Name Class\n 0001:00000000 00000078H .text CODE\n",  // a segment table taken as entries
      extract_header + "  0001:00000010   _Run\n\n entry point at 0001:00000000\n",
      "0 warnings\n",
      "  0001:00000010 a\n  0004:00000000 b\n",
      "  0001:00000010 a\n  0001:00000010 ignored columns Publics by Value\n",
      "  0001:00000010 a\n  0001:00000020\n",
      "x\n" + std::string(5000, 'x') + "\n  0001:00000010 a\nbad\n",  // a cut line counts twice
  };
  for (const int verbose : {0, 1}) {
    for (const auto& text : texts) {
      SCOPED_TRACE(text);
      dirsmith::verbose = verbose;
      // The result, entries and text are saved here because the next read replaces all three.
      const int32_t plain_result = read(text, kPlain);
      const Entries plain_entries = entries();
      const std::string plain_out = out;
      write_text(map_name(), text);
      dirsmith::clear_export_slots(pe.peinfo->exports);
      // Calls the .MAP reader directly, with the 3 sections of the image, to have a result that no
      // choice of form has touched. Its output is compared without replacing the path, which works
      // because the messages of these cases do not name the file.
      const auto old = capture_output([&] { return dirsmith::read_map(map_name().c_str(), pe.peinfo->exports, 3); });
      EXPECT_EQ(plain_result, old.result);
      EXPECT_EQ(plain_out, old.out);
      EXPECT_EQ(plain_entries, entries());
      // The third reading of the same text. Plain has just been found equal to read_map, so
      // agreeing with plain is enough for auto.
      EXPECT_EQ(read(text, kAuto), plain_result);
      EXPECT_EQ(entries(), plain_entries);
      EXPECT_EQ(out, plain_out);
    }
  }
}

TEST_F(SymbolFile, VerboseModeNamesTheFormAndTheSkippedSymbols) {
  dirsmith::verbose = 1;
  // The form is named first, then each skipped symbol with its line, then the totals of quiet
  // mode. The forced form and auto must print the same text, so auto does not say that it made a
  // choice.
  const std::string linker_out =
      "Reading '<map>' as a linker map.\n"
      "Skipped absolute symbol ___safe_se_handler_count (line 13).\n" +
      kSkippedOneAbsolute + "Got 4 entries from .MAP file.\n";
  EXPECT_EQ(read(kLinkerHead + kPublics, kLinker), 4);
  EXPECT_EQ(out, linker_out);
  EXPECT_EQ(read(kLinkerHead + kPublics, kAuto), 4);
  EXPECT_EQ(out, linker_out);
  // The linker form has to be forced here: under auto a file without the column header would be
  // read as plain, and this hint would not appear.
  EXPECT_EQ(read(" game\n", kLinker), -2);
  EXPECT_EQ(out,
            "Reading '<map>' as a linker map.\n"
            "No table of public symbols in '<map>': no line holds \"Publics by Value\"!\n"
            "Give the map file that the linker writes with /MAP, or choose another form with --map-format.\n");
  EXPECT_EQ(read("00401000 T _start\n", kNm), 1);
  EXPECT_EQ(out, "Reading '<map>' as the output of nm.\nGot 1 entries from .MAP file.\n");
}

// Lines and names beyond what a form holds are refused, not cut, naming
// the line of the file: a line cut by the reader is still one line.
TEST_F(SymbolFile, LongLinesAndNamesAreRefusedWithTheFilesLineNumbers) {
  const std::string long_title = " " + std::string(5000, 't') + "\n";
  // The longest name that is accepted, and below it one that is a character too long. Both start
  // with an underscore so that stripping can bring the longer one back within the limit.
  const std::string name255 = "_" + std::string(254, 'n');
  const std::string name256 = name255 + "x";
  // 4095 characters are one line; the line feed is not counted.
  const std::string full_line = " 0001:00000000 _full " + std::string(4095 - 21, 'c') + "\n";
  // The text before the filler is 21 characters long, so this line has 4096 characters and the one
  // above has 4095, one on each side of the limit.
  const std::string over_line = " 0001:00000000 _over " + std::string(4096 - 21, 'c') + "\n";
  // The refused line of 4096 characters still leaves _over in its slot: the entry is taken from
  // the first piece, before the next piece shows that the line goes on. The length of a name is
  // measured after stripping, which is why 256 characters with a leading underscore pass when the
  // underscore is removed.
  const ReadCase cases[] = {
      {"a long title line", long_title + kLinkerHead + " 0001:00000000 _start\n bad\n", kLinker, -2,
       {"0001:00000000 _start"}, "Export entry 1 (line 15) does not start with 4-digit segment number!\n"},
      {"a line of 4095 characters", kLinkerHead + full_line + " 0001:00000004 _next\n", kLinker, 2,
       {"0001:00000000 _full", "0001:00000004 _next"}, "Got 2 entries from .MAP file.\n"},
      {"a line of 4096 characters", kLinkerHead + over_line, kLinker, -2, {"0001:00000000 _over"},
       "Line 13 of .MAP file is longer than 4095 characters!\n"},
      {"a name of 255 characters", kLinkerHead + " 0001:00000000 " + name255 + " 00401000 f\n", kLinker, 1,
       {"0001:00000000 " + name255}, "Got 1 entries from .MAP file.\n"},
      {"a name of 256 characters", kLinkerHead + " 0001:00000000 " + name256 + "\n", kLinker, -2, {},
       "Export entry 0 (line 13) has a name longer than 255 characters!\n"},
      {"256 characters less the underscore", kLinkerHead + " 0001:00000000 " + name256 + "\n",
       MapReading{MapForm::kLinker, false, true}, 1, {"0001:00000000 " + name256.substr(1)},
       "Got 1 entries from .MAP file.\n"},
      // Refused even where its first piece is a symbol that nm's rules skip.
      {"nm: a long line", "00401000 T _start\n00401000 t " + std::string(5000, 'l') + "\n", kNm, -2,
       {"0001:00000000 _start"}, "Line 2 of .MAP file is longer than 4095 characters!\n"},
      {"nm: a name of 256 characters", "00401000 T _start\n00401000 T " + name256 + "\n", kNm, -2,
       {"0001:00000000 _start"}, "Export entry 1 (line 2) has a name longer than 255 characters!\n"},
      // A name of the plain form is cut, as it always was.
      {"plain: a name of 256 characters", "0001:00000000 " + name256 + "\n", kPlain, 1, {"0001:00000000 " + name255},
       "Got 1 entries from .MAP file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(read(c.text, c.how), c.result);
    EXPECT_EQ(entries(), c.entries);
    EXPECT_EQ(out, c.out);
  }
}

// 32,766 entries are the most of every form; skipped symbols do not count.
TEST_F(SymbolFile, EveryFormTakesAtMost32766Entries) {
  std::string table;
  std::string nm;
  // Fills both texts with exactly as many symbols as fit, 32766. The nm text also has a local
  // symbol beside each global one, so it holds twice as many lines as entries and would fail if
  // skipped symbols were counted.
  for (int i = 0; i < dirsmith::MAX_EXPORTS - 1; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, " 0001:%08X _n%d\n", i, i);
    table += line;
    // The remainder keeps the addresses within the 0x1000 bytes of .text, as the nm form must find
    // a section for each one. The linker lines above can let their offsets run on, since there the
    // segment names the section.
    std::snprintf(line, sizeof line, "%08X T _n%d\n%08X t _local%d\n", 0x401000 + i % 0x1000, i, 0x401000 + i % 0x1000, i);
    nm += line;
  }
  const std::string absolute = " 0000:00000000 ___safe_se_handler_count\n";
  const std::string too_many = "Too many (over 32767) exports in .MAP file!\n";
  // An absolute symbol stands on each side of the table. The one behind it arrives when the list
  // is already full and must still be skipped rather than refused.
  EXPECT_EQ(read(kLinkerHead + absolute + table + absolute, kLinker), 32766);
  EXPECT_EQ(out, "Skipped 2 absolute symbols (segment 0000), which have no place in the image.\n"
                 "Got 32766 entries from .MAP file.\n");
  EXPECT_EQ(read(kLinkerHead + table + " 0001:00100000 _last\n", kLinker), -6);
  EXPECT_EQ(out, too_many);
  // The same for nm: a reserved name after the last free place is skipped, while the ordinary
  // _last in the second check is one entry too many and gives -6.
  EXPECT_EQ(read(nm + "00402000 D __data_start__\n", kNm), 32766);
  EXPECT_EQ(out, "Got 32766 entries from .MAP file.\n");
  EXPECT_EQ(read(nm + "00402000 D _last\n", kNm), -6);
  EXPECT_EQ(out, too_many);
}

// An address becomes an entry by taking off the image base and then the start of its section:
// 004023FC less 400000 is RVA 23FC, which is offset 3FC in .data. That lies beyond the virtual
// size of 0x100 but within the 0x400 bytes on disk. The address 0000000100401000 would land in
// .text if cut to 32 bits, so it must be compared in full. The second case is also used by its
// position in the verbose test, so new cases belong behind it.
const ReadCase kNmCases[] = {
    {"the global symbols of T, D, B and R, each in its section",
     "00401000 T _game_start@12\n"
     "00401fff T _text_end\n"      // the last byte of .text's VirtualSize
     "00402004 D _count\n"
     "004023fc B _in_raw_data\n"   // beyond .data's VirtualSize, inside its raw data
     "00403000 B _bss_item\n"
     "00401020 R _table\n"
     "00401030 T @fast@8\n"
     "00401040 T ?Method@Class@@QAEXXZ\n",
     kNm, 8,
     {"0001:00000000 _game_start@12", "0001:00000FFF _text_end", "0002:00000004 _count", "0002:000003FC _in_raw_data",
      "0003:00000000 _bss_item", "0001:00000020 _table", "0001:00000030 @fast@8",
      "0001:00000040 ?Method@Class@@QAEXXZ"},
     "Got 8 entries from .MAP file.\n"},
    {"locals, undefined symbols, other kinds and reserved names are skipped",
     "00401010 t _helper\n"
     "00402008 d _local_data\n"
     "00403004 b _local_bss\n"
     "00401028 r _local_const\n"
     "         U _ExitProcess@4\n"
     "         w __gmon_start__\n"
     "00400000 A ___ImageBase\n"
     "00402000 D __data_start__\n"
     "00403800 B __bss_end__\n"         // reserved: its address is not looked at
     "00401000 T ___main\n"
     "00409000 N .debug_info\n"
     "00401000 T _start\n",
     kNm, 1, {"0001:00000000 _start"}, "Got 1 entries from .MAP file.\n"},
    {"blanks, tabs, CR LF and columns after the name",
     "\r\n  00401000\tT\t_start\r\n00402000   D   _data   extra column\r\n\r\n", kNm, 2,
     {"0001:00000000 _start", "0002:00000000 _data"}, "Got 2 entries from .MAP file.\n"},
    {"lower-case and short addresses", "401abc T _a\n", kNm, 1, {"0001:00000ABC _a"}, "Got 1 entries from .MAP file.\n"},
    {"an empty file", "", kNm, 0, {}, "Got 0 entries from .MAP file.\n"},
    {"an address in the gap behind .data", "00401000 T _start\n\n00402400 D _gap\n", kNm, -2, {"0001:00000000 _start"},
     "Symbol _gap (line 3) at address 00402400 lies in no section of the PE file!\n"},
    {"an address behind the last section", "00403800 B _behind\n", kNm, -2, {},
     "Symbol _behind (line 1) at address 00403800 lies in no section of the PE file!\n"},
    {"an address in the headers", "00400010 T _in_headers\n", kNm, -2, {},
     "Symbol _in_headers (line 1) at address 00400010 lies in no section of the PE file!\n"},
    {"an address below the image base", "00001000 T _low\n", kNm, -2, {},
     "Symbol _low (line 1) at address 00001000 lies in no section of the PE file!\n"},
    {"an address of 64 bits", "0000000100401000 T _high\n", kNm, -2, {},
     "Symbol _high (line 1) at address 0000000100401000 lies in no section of the PE file!\n"},
    {"a type without a name", "00401000 T _start\n00401010 T\n", kNm, -2, {"0001:00000000 _start"},
     "Error reading export entry 1 (line 2)!\n"},
    {"an address that is no number", "0040z000 T _start\n", kNm, -2, {}, "Error reading export entry 0 (line 1)!\n"},
    {"a type of two letters", "00401000 TT _start\n", kNm, -2, {}, "Error reading export entry 0 (line 1)!\n"},
    {"a line of one word", "game.exe:\n", kNm, -2, {}, "Error reading export entry 0 (line 1)!\n"},
    {"an address of 17 digits", "00000000000401000 T _start\n", kNm, -2, {}, "Error reading export entry 0 (line 1)!\n"},
};

TEST_F(SymbolFile, NmOutputGivesTheGlobalSymbolsOfTheImage) {
  for (const auto& c : kNmCases) {
    SCOPED_TRACE(c.title);
    // The nm form has no table header to look for, so an empty file is a success with 0 entries
    // here, where the linker form refuses it.
    EXPECT_EQ(read(c.text, c.how), c.result);
    EXPECT_EQ(entries(), c.entries);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(SymbolFile, VerboseModeCountsTheSkippedNmSymbolsByKind) {
  dirsmith::verbose = 1;
  // The second case has 12 symbols: 8 of types that are not taken, 3 reserved names and _start.
  // The type is looked at first, so ___ImageBase counts under A and __gmon_start__ under w, and
  // just __data_start__, __bss_end__ and ___main are left for the reserved names. Capital letters
  // are listed before small ones.
  EXPECT_EQ(read(kNmCases[1].text, kNm), 1);
  EXPECT_EQ(out,
            "Reading '<map>' as the output of nm.\n"
            "Skipped 1 symbols of type A.\n"
            "Skipped 1 symbols of type N.\n"
            "Skipped 1 symbols of type U.\n"
            "Skipped 1 symbols of type b.\n"
            "Skipped 1 symbols of type d.\n"
            "Skipped 1 symbols of type r.\n"
            "Skipped 1 symbols of type t.\n"
            "Skipped 1 symbols of type w.\n"
            "Skipped 3 global symbols whose names begin with two underscores.\n"
            "Got 1 entries from .MAP file.\n");
  // A refused address gets its hint as a second line in verbose mode, after the line that names
  // the form.
  EXPECT_EQ(read("00401000 T _start\n00402400 D _gap\n", kNm), -2);
  EXPECT_EQ(out,
            "Reading '<map>' as the output of nm.\n"
            "Symbol _gap (line 2) at address 00402400 lies in no section of the PE file!\n"
            "Give the output of nm for the PE file that is rebuilt.\n");
}

// One leading underscore off every name, in every form; a name that is
// only the underscore, or has none, is kept.
TEST_F(SymbolFile, StripUnderscoreTakesOneLeadingUnderscoreInEveryForm) {
  // What each form must give with stripping on. Names that start with @ or ? come through
  // unchanged, __twice loses one underscore of its two, and the lone underscore stays, since
  // stripping it would leave an empty name.
  const Entries stripped = {"0001:00000000 game_start@12", "0001:00000010 @fast@8",
                            "0001:00000020 ?Method@Class@@QAEXXZ", "0001:00000030 _twice", "0001:00000040 _",
                            "0002:00000000 count"};
  const std::string lines =
      " 0001:00000000 _game_start@12\n 0001:00000010 @fast@8\n 0001:00000020 ?Method@Class@@QAEXXZ\n"
      " 0001:00000030 __twice\n 0001:00000040 _\n 0002:00000000 _count\n";
  // The same symbols as nm prints them, with addresses instead of segments. __twice stands last,
  // and as it is skipped its place does not matter for the expected order.
  const std::string nm =
      "00401000 T _game_start@12\n00401010 T @fast@8\n00401020 T ?Method@Class@@QAEXXZ\n"
      "00401040 T _\n00402000 D _count\n00401030 T __twice\n";
  Entries nm_stripped = stripped;
  // Index 3 is _twice. The nm form checks for two leading underscores in the name as the file has
  // it, before stripping; checked afterwards, the name would have one left and be taken.
  nm_stripped.erase(nm_stripped.begin() + 3);  // nm skips the reserved name
  const struct {
    const char* title;
    std::string text;
    MapForm form;
    Entries entries;
  } cases[] = {
      {"plain", lines, MapForm::kPlain, stripped},
      {"auto, plain", lines, MapForm::kAuto, stripped},
      {"linker", kLinkerHead + lines, MapForm::kLinker, stripped},
      {"auto, linker", kLinkerHead + lines, MapForm::kAuto, stripped},
      {"nm", nm, MapForm::kNm, nm_stripped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The expected count is the size of the list, which also fixes that stripping neither drops an
    // entry nor refuses the lone underscore.
    EXPECT_EQ(read(c.text, MapReading{c.form, false, true}), static_cast<int32_t>(c.entries.size()));
    EXPECT_EQ(entries(), c.entries);
    // Without the option every name is kept as the file writes it.
    EXPECT_EQ(read(c.text, MapReading{c.form}), static_cast<int32_t>(c.entries.size()));
    // The first symbol is enough to show that its underscore stays when the option is off; the
    // count above covers the rest of the list.
    EXPECT_EQ(entries().front(), "0001:00000000 _game_start@12");
  }
}

// Names must match exactly: capital letters, a trailing blank, a part of a name and a name with
// more letters are refused, and so is the empty text.
TEST(MapForms, TheFourNamesAndNoOther) {
  const struct {
    const char* text;
    bool known;
    MapForm form;
  } cases[] = {
      {"auto", true, MapForm::kAuto},     {"plain", true, MapForm::kPlain}, {"linker", true, MapForm::kLinker},
      {"nm", true, MapForm::kNm},         {"NM", false, MapForm::kLinker},  {"Linker", false, MapForm::kLinker},
      {"", false, MapForm::kLinker},      {"nm ", false, MapForm::kLinker}, {"lin", false, MapForm::kLinker},
      {"linkers", false, MapForm::kLinker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set to a known value first, because a refused name must leave the caller's form as it was.
    // The refused rows therefore expect kLinker, and the other names must replace it.
    MapForm form = MapForm::kLinker;
    EXPECT_EQ(dirsmith::parse_map_form(c.text, form), c.known);
    EXPECT_EQ(form, c.form);
  }
}

}  // namespace
