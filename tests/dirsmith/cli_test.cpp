/*
 * Runs the dirsmith executable against small PE images and checks its exit code, its printed
 * output and the files it leaves behind. The Cli fixture puts a game.exe and a game.map into a
 * temporary folder; the tests add or change files there, call run() and read the results back
 * through bytes(), text() and written_files(). Output is compared as whole strings, so the
 * constants fix both the wording and the order of the messages. Several extract tests rebuild
 * game.exe first, because the built image has neither an export nor a relocation section.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "run_program.h"
#include "test_files.h"
#include "screens.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::le16;
using testing_support::le32;
using testing_support::PeBuilder;
using testing_support::read_bytes;
using testing_support::read_text;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;

constexpr uint32_t kPe = 0x80;  // e_lfanew of every built image

using dirsmith_testing::kBanner;

using dirsmith_testing::kUsage;

// A linker map of three public symbols, in the shape real linkers write.
const std::string kMap =
    " game\n"
    "\n"
    " Timestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)\n"
    "\n"
    " Preferred load address is 00400000\n"
    "\n"
    "  Address         Publics by Name              Rva+Base\n"
    "\n"
    "  0001:00000010   _Run                         00401010 f   main.obj\n"
    "  0002:00000008   _table                       00402008     main.obj\n"
    "  0001:00000040   ?Fn@@YAXXZ                   00401040 f   main.obj\n"
    "\n";

// Three relocations of the code section, out of order.
const std::string kRmap =
    "; relocations of game.exe\n"
    "  0001:00000024       HIGHLOW\n"
    "  0001:00000004       HIGHLOW\n"
    "  0002:00000000       highlow\n";

// .text at RVA 0x1000 (file 0x400), .data at 0x2000 (file 0x600), .bss at
// 0x3000 without a body: 0x800 bytes of file, stripped of relocations.
PeBuilder game_image() {
  // Order matters here: segment 0001 of the maps means the first section, so 0001:00000010 becomes
  // RVA 0x1010 and 0002:00000008 becomes RVA 0x2008. A section added by a rebuild is the fourth
  // and gets RVA 0x4000, the next 0x1000 boundary after .bss, and file offset 0x800, as .bss takes
  // no file space.
  PeBuilder pe;
  pe.add_section(".text", 0x1000, 0x200, Bytes(0x200, 0xCC));
  pe.add_section(".data", 0x200, 0x200, Bytes(0x200, 0x11));
  pe.add_section(".bss", 0x800, 0);
  return pe;
}

// GoogleTest constructs a new fixture for each test, so every test starts with its own TempDir
// member and the two input files that SetUp writes.
class Cli : public testing::Test {
 protected:
  // The time zone must be fixed before the program starts, or the expected .MAP texts would depend
  // on the machine: time stamp 5e0f1a2b is 1578048043 seconds, which reads 10:40:43 in UTC and
  // something else in most other zones.
  void SetUp() override {
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
#else
    setenv("TZ", "UTC0", 1);  // the .MAP writer shows local time
#endif
    write_bytes(dir.file("game.exe"), game_image().build());
    write_text(dir.file("game.map"), kMap);
  }

  // The folder is handed over with the arguments, so tests can use bare names such as "game.exe"
  // and expect messages that quote those same relative names.
  RunResult run(const std::vector<std::string>& args) { return testing_support::run_program(DIRSMITH_EXE, args, dir.path()); }

  bool exists(const std::string& name) const { return fs::exists(dir.path() / name); }
  Bytes bytes(const std::string& name) const { return read_bytes(dir.file(name)); }
  std::string text(const std::string& name) const { return read_text(dir.file(name)); }

  // Files of the folder besides the inputs that SetUp wrote.
  std::vector<std::string> written_files() const {
    // Lists the top level only: a subfolder shows up by its name, its contents do not. A change to
    // game.exe or game.map stays invisible here, so a test that cares about it has to compare
    // their contents itself.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) {
      const std::string name = item.path().filename().string();
      if (name != "game.exe" && name != "game.map") names.push_back(name);
    }
    // Directory iteration has no defined order; sorting lets callers compare with a literal list
    // in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

using Names = std::vector<std::string>;

// Output of a plain rebuild from kMap. The 101 bytes are 40 for the export directory, 3 * (4 + 4 +
// 2) = 30 for the address, name and ordinal tables, 11 + 5 + 7 = 23 for the names with their
// terminators, and 8 for the module name; 512 - 101 leaves 411. The "Written" line comes last, and
// tests cut the string there to get the output of a run that stops before the .DEF file.
const std::string kRebuildOut =
    "Got 3 entries from .MAP file.\n"
    "Export section '.edata' located at RAW 00000800h.\n"
    "Created 3 function export names in .DLL.\n"
    "Used 101 bytes in the export section; 411 remain free.\n"
    "Written 3 names into .DEF file.\n";

// Verbose mode: the banner, then every step of building the export section
// of game.exe, up to the .DEF file.
const std::string kVerboseExportSteps = kBanner +
    "Got 3 entries from .MAP file.\n"
    "Entries are now sorted in memory.\n"
    "Header for new PE section no 4, '.edata', created.\n"
    "Body for PE section '.edata', created at RAW address 0x00000800.\n"
    "PE data directory no 0 set to RVA=00004000h.\n"
    "Export section '.edata' located at RAW 00000800h.\n"
    "Section size is 512 bytes (00000200h).\n"
    "Created 3 function export names in .DLL.\n"
    "Export section header updated.\n"
    "Created 3 function export ordinals in .DLL.\n"
    "Created 3 function addresses in .DLL.\n"
    "Placed 3 function name offsets in .DLL.\n"
    "Used 101 bytes in the export section; 411 remain free.\n";

// Names stand in sorted order, not in the order of kMap: '?' is below '_' in ASCII, and 'R' is
// below 't'. Each RVA is the section's RVA plus the map offset, so 0001:00000040 gives 0x1000 +
// 0x40 = 0x1040.
const std::string kGameDef =
    "LIBRARY     game.dll\n"
    "\n"
    "EXPORTS\n"
    "    ?Fn@@YAXXZ                           ; RVA=0x00001040\n"
    "    _Run                                 ; RVA=0x00001010\n"
    "    _table                               ; RVA=0x00002008\n";

// The field lies 0x16 bytes behind the start of the PE header: 4 bytes of signature, then 18 bytes
// into the COFF file header.
uint32_t characteristics_of(const Bytes& image) { return le16(image, kPe + 0x16); }

TEST_F(Cli, RebuildWritesTheDllAndTheDefFile) {
  const RunResult r = run({"game.exe"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kRebuildOut);
  EXPECT_EQ(r.err, "");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(written_files(), (Names{"game.def", "game.dll"}));
  EXPECT_EQ(text("game.def"), kGameDef);
  // written_files() leaves out game.exe, so this comparison is what proves that the input was not
  // modified. It relies on game_image() building the same bytes on every call.
  EXPECT_EQ(bytes("game.exe"), game_image().build());
  const Bytes dll = bytes("game.dll");
  // 0x800 bytes of input plus one 0x200-byte .edata body. A fatal assertion, because the reads
  // below use fixed offsets into the image.
  ASSERT_EQ(dll.size(), 0xA00u);
  // The DLL flag set, nothing else: without -r the stripped flag stays.
  EXPECT_EQ(characteristics_of(dll), 0x010Fu | 0x2000u);
  // The section count at offset 6 of the PE header went from three to four, which accounts for
  // .edata.
  EXPECT_EQ(le16(dll, kPe + 6), 4u);
}

TEST_F(Cli, VerboseModeShowsTheBannerFirstAndTheSortLine) {
  const RunResult r = run({"-v", "game.exe"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kVerboseExportSteps + "Written 3 names into .DEF file.\n");
  EXPECT_EQ(text("game.def"), kGameDef);
}

// Mixes the option forms on purpose: a long option with '=', a value attached to its letter,
// separate values, and the input file ahead of them all. The .DEF path follows the output, so
// out/lib.dll gives out/lib.def. The prefix goes behind the '?' of a decorated name and in front
// of any other, which turns _Run into my__Run. Three prefixes of 3 bytes raise the section's use
// from 101 to 110.
TEST_F(Cli, NamesFollowTheOptions) {
  fs::create_directory(dir.path() / "out");
  fs::create_directory(dir.path() / "src");
  fs::rename(dir.path() / "game.exe", dir.path() / "src" / "game.exe");
  write_text(dir.file("src/game.map"), kMap);
  const RunResult r = run({"src/game.exe", "--output=out/lib.dll", "-pmy_", "-n", "Mod", "-e", "mslib"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Got 3 entries from .MAP file.\n"
            "Export section '.edata' located at RAW 00000800h.\n"
            "Created 3 function export names in .DLL.\n"
            "Used 110 bytes in the export section; 402 remain free.\n"
            "Written 3 names into .DEF file.\n");
  EXPECT_TRUE(exists("out/lib.dll"));
  // The LIBRARY line takes the output's file name, not the name given with -n. In this format the
  // name column is not padded, and _table, which lies in .data, is marked DATA.
  EXPECT_EQ(text("out/lib.def"),
            "LIBRARY     lib.dll\n"
            "\n"
            "EXPORTS\n"
            "    ?my_Fn@@YAXXZ ; RVA=0x00001040\n"
            "    my__Run ; RVA=0x00001010\n"
            "    my__table DATA ; RVA=0x00002008\n");
  // The module name that -n gave stands in the export section.
  const Bytes dll = read_bytes(dir.file("out/lib.dll"));
  // Name (directory offset 12) is an RVA into .edata, the 4th section.
  const uint32_t edata_header = game_image().section_header_offset(3);
  // Offsets 12 and 20 of a section header hold the section's RVA and its file offset. Both are
  // needed to turn an RVA from the export directory into a position in the file.
  const uint32_t edata_rva = le32(dll, edata_header + 12);
  const uint32_t edata_raw = le32(dll, edata_header + 20);
  ASSERT_EQ(edata_raw, 0x800u);
  // File position = section's file offset + (name RVA - section RVA). With the section at file
  // offset 0x800, a name 0x46 bytes into it would be found at 0x846.
  const uint32_t name_at = edata_raw + le32(dll, edata_raw + 12) - edata_rva;
  // Must be fatal: the iterators in the next comparison would otherwise run past the end of the
  // image.
  ASSERT_LE(name_at + 8, dll.size());
  // All eight bytes are compared, so the padding behind "Mod" has to be zero. The explicit length
  // is needed because a string built from the literal alone would end at the first zero.
  EXPECT_EQ(std::string(dll.begin() + name_at, dll.begin() + name_at + 8), std::string("Mod\0\0\0\0\0", 8));
}

// Without -o the output name is the input's name with a .dll extension, which for a DLL is the
// input itself. The .MAP name is derived from it too, so game.map still fits after the rename.
TEST_F(Cli, AnInputDllIsRebuiltInPlace) {
  fs::rename(dir.path() / "game.exe", dir.path() / "game.dll");
  const RunResult r = run({"game.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kRebuildOut);
  EXPECT_EQ(characteristics_of(bytes("game.dll")), 0x210Fu);
  EXPECT_EQ(text("game.def"), kGameDef);
}

// With a relocation section in the image, bit 0 of the characteristics (relocations stripped) has
// to go, which turns 0x210F into 0x210E. The .reloc body follows .edata, at file offset 0x800 +
// 0x200 = 0xA00.
TEST_F(Cli, RebuildWithRelocationsClearsTheStrippedFlag) {
  write_text(dir.file("game.rmap"), kRmap);
  const RunResult r = run({"game.exe", "-r", "game.rmap"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Got 3 entries from .MAP file.\n"
            "Export section '.edata' located at RAW 00000800h.\n"
            "Created 3 function export names in .DLL.\n"
            "Used 101 bytes in the export section; 411 remain free.\n"
            "Got 3 entries from .RMAP file.\n"
            "Relocations section '.reloc' located at RAW 00000A00h.\n"
            "Placed 3 relocations in .DLL.\n"
            "Written 3 names into .DEF file.\n");
  const Bytes dll = bytes("game.dll");
  EXPECT_EQ(characteristics_of(dll), 0x210Eu);
  // Data directory entry 5 names the new section's table: two blocks.
  const uint32_t reloc_raw = 0xA00;
  // A block starts with its page RVA and its size in bytes. The first has 8 bytes of header and
  // two 2-byte entries, so its size is 12 and the second block starts at offset 12.
  EXPECT_EQ(le32(dll, reloc_raw), 0x1000u);
  EXPECT_EQ(le32(dll, reloc_raw + 4), 12u);
  // An entry holds the type in its top 4 bits and the page offset in the low 12: HIGHLOW is 3, so
  // offset 0x004 gives 0x3004. The entries come out ascending although kRmap lists 0x24 first.
  EXPECT_EQ(le16(dll, reloc_raw + 8), 0x3004u);
  EXPECT_EQ(le16(dll, reloc_raw + 10), 0x3024u);
  EXPECT_EQ(le32(dll, reloc_raw + 12), 0x2000u);
}

// One row of the table in RefusedRebuildsWriteNothing: what goes into the folder, how the program
// is called, and everything it must print and leave behind.
struct FailureCase {
  const char* title;
  std::vector<std::string> args;
  std::string map;  // the .MAP file's text
  // 1 for an input that cannot be read or parsed, 7 for names equal but for case, 8 for names that
  // share an address, and 0 for the one row that succeeds.
  int exit_code;
  std::string out;
  Names written;  // what the folder holds afterwards besides the inputs
};

// Every refusal of a rebuild before the output is written: nothing is
// written then.
TEST_F(Cli, RefusedRebuildsWriteNothing) {
  write_bytes(dir.file("empty.exe"), {});
  write_text(dir.file("bad.rmap"), "0001:00000010 NOSUCHTYPE\n");
  const FailureCase cases[] = {
      {"missing input", {"missing.exe"}, kMap, 1, "Can't open 'missing.exe' for reading!\n", {}},
      {"empty input", {"empty.exe"}, kMap, 1, "Read error in 'empty.exe'.\n", {}},
      {"missing .MAP", {"game.exe", "-m", "none.map"}, kMap, 1, "Can't open 'none.map' for reading!\n", {}},
      {"bad .MAP line", {"game.exe"}, kMap + " entry point at        0001:00000000\n", 1,
       "Export entry 3 (line 13) does not start with 4-digit segment number!\n", {}},
      {"segment without section", {"game.exe"}, "  0001:00000010   _Run\n  0004:00000000   _far\n", 1,
       "Export entry 1 (line 2) names segment 0004, but the file has only 3 sections!\n", {}},
      {"missing .RMAP", {"game.exe", "-r", "none.rmap"}, kMap, 1,
       kRebuildOut.substr(0, kRebuildOut.find("Written")) + "Can't open 'none.rmap' for reading!\n", {}},
      {"bad .RMAP line", {"game.exe", "-r", "bad.rmap"}, kMap, 1,
       kRebuildOut.substr(0, kRebuildOut.find("Written")) + "Error reading relocation entry 0 (line 1)!\n", {}},
      {"names equal ignoring case", {"game.exe"}, "0001:10 Foo\n0001:20 foo\n", 7,
       "Got 2 entries from .MAP file.\nEntry \"Foo\" duplicates. Aborting.\n", {}},
      {"no duplicate with a name between", {"game.exe"}, "0001:10 Foo\n0001:20 foo\n0001:30 Goo\n", 0,
       "Got 3 entries from .MAP file.\n"
       "Export section '.edata' located at RAW 00000800h.\n"
       "Created 3 function export names in .DLL.\n"
       "Used 90 bytes in the export section; 422 remain free.\n"
       "Written 3 names into .DEF file.\n",
       {"game.def", "game.dll"}},
      {"equal addresses", {"game.exe"}, "0001:10 B\n0002:10 C\n0001:10 A\n", 8,
       "Got 3 entries from .MAP file.\nOffset 0x00000010 duplicates. Aborting.\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Clears what an earlier row left, such as the DLL and .DEF file of the successful one, so
    // that each row sees its own results. The two prepared inputs must survive, as rows refer to
    // them by name.
    for (const auto& name : written_files()) {
      if (name != "empty.exe" && name != "bad.rmap") fs::remove(dir.path() / name);
    }
    write_text(dir.file("game.map"), c.map);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    // The program reports its own errors on standard output, so standard error stays empty even
    // when it fails.
    EXPECT_EQ(r.err, "");
    Names written;
    for (const auto& name : written_files()) {
      if (name != "empty.exe" && name != "bad.rmap") written.push_back(name);
    }
    EXPECT_EQ(written, c.written);
  }
}

// The same two refusals as without -v, with the exit codes unchanged; verbose mode adds a line
// before the message and a hint after it. The sort line comes before both, as the checks run on
// the sorted entries.
TEST_F(Cli, VerboseDuplicateMessagesCarryTheirHints) {
  write_text(dir.file("game.map"), "0001:10 Foo\n0001:20 foo\n");
  RunResult r = run({"-v", "game.exe"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, kBanner +
                       "Got 2 entries from .MAP file.\n"
                       "Entries are now sorted in memory.\n"
                       "Duplicate entry name found!\n"
                       "Entry \"Foo\" duplicates. Aborting.\n"
                       "Remove duplicated entry from .MAP file to fix this.\n");
  write_text(dir.file("game.map"), "0001:10 A\n0001:10 B\n");
  r = run({"-v", "game.exe"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, kBanner +
                       "Got 2 entries from .MAP file.\n"
                       "Entries are now sorted in memory.\n"
                       "Duplicate entry offset found!\n"
                       "Offset 0x00000010 duplicates. Aborting.\n"
                       "Remove duplicated entry from .MAP file to fix this.\n");
  EXPECT_EQ(written_files(), Names{});
}

TEST_F(Cli, ImageFailuresEndWithCodeNine) {
  Bytes bad = game_image().build();
  // Offset 0x3C of the DOS header holds the position of the PE header. 0x3F points into the
  // 64-byte DOS header itself, which is refused.
  testing_support::put_le32(bad, 0x3C, 0x3F);
  write_bytes(dir.file("bad.exe"), bad);
  // A valid map lies ready, so the failure can be blamed on the image alone. The expected output
  // has no "Got 3 entries" line: the header is checked before the map is reported.
  write_text(dir.file("bad.map"), kMap);
  RunResult r = run({"bad.exe"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out, "The .DLL file has no valid 'new header'!\n");
  r = run({"-x", "bad.exe"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out, "The .DLL file has no valid 'new header'!\n");

  PeBuilder small_edata = game_image();
  // An existing .edata section is used as it is, not replaced or enlarged, so its 16 bytes have to
  // hold all 101 and the rebuild stops before it writes a file.
  small_edata.add_section(".edata", 0x10, 0x10);
  write_bytes(dir.file("small.exe"), small_edata.build());
  write_text(dir.file("small.map"), kMap);
  r = run({"small.exe"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out, "Got 3 entries from .MAP file.\nExport section '.edata' has only 16 bytes, but 101 bytes are needed.\n");
  EXPECT_FALSE(exists("small.dll"));
  EXPECT_FALSE(exists("small.def"));
}

TEST_F(Cli, OutputFailuresEndWithCodeTen) {
  // The output PE file cannot be written: nothing is.
  fs::create_directory(dir.path() / "game.dll");
  RunResult r = run({"game.exe"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, kRebuildOut.substr(0, kRebuildOut.find("Written")) + "Can't open 'game.dll' for writing!\n");
  EXPECT_FALSE(exists("game.def"));
  fs::remove(dir.path() / "game.dll");

  // The .DEF file cannot be created: the DLL has been written already.
  r = run({"-v", "game.exe", "-f", "missing/game.def"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out,
            kVerboseExportSteps + "Can't create file 'missing/game.def'!\nCheck if you have rights to write to it.\n");
  // Shows the order of the outputs: the DLL is complete before the .DEF file is tried, and a
  // failure there does not take it away.
  EXPECT_EQ(written_files(), Names{"game.dll"});

#ifndef _WIN32
  // A full disk while writing the .DEF file.
  r = run({"game.exe", "-f", "/dev/full"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, kRebuildOut.substr(0, kRebuildOut.find("Written")) + "Write error in '/dev/full'.\n");
#endif
}

#ifndef _WIN32
// An in-place rebuild whose write fails halfway (the file size limit stands
// in for a full disk) keeps its input whole.
TEST_F(Cli, AFailedInPlaceRebuildKeepsItsInput) {
  PeBuilder big = game_image();
  // Makes the output far larger than the limit set below: 0x800 + 0x8000 puts .edata at 0x8800,
  // and the finished file would have 0x8A00 = 35328 bytes against 16384 allowed.
  big.add_section(".rsrc", 0x8000, 0x8000, Bytes(0x8000, 0x5A));
  const Bytes original = big.build();
  write_bytes(dir.file("game.dll"), original);
  // Going over the file size limit raises SIGXFSZ, which kills a process by default. An ignored
  // signal stays ignored in a program started from here, so the write returns an error that can be
  // reported.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Child processes inherit the limit. Only the soft value is lowered, as an unprivileged process
  // can raise that back up to the hard value, but not the hard value itself.
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const RunResult r = run({"game.dll"});
  // Both settings belong to the whole test process, so they are put back before the checks, and
  // before any later test writes files.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out,
            "Got 3 entries from .MAP file.\n"
            "Export section '.edata' located at RAW 00008800h.\n"
            "Created 3 function export names in .DLL.\n"
            "Used 101 bytes in the export section; 411 remain free.\n"
            "Write error in 'game.dll'.\n");
  EXPECT_EQ(bytes("game.dll"), original);
  // The one extra file is the input itself: no partial or temporary file stays behind, and no .DEF
  // file was written.
  EXPECT_EQ(written_files(), Names{"game.dll"});
}
#endif

// Covers zero and two input files as well as errors found by the option parser. All end with code
// 11 and the same banner and usage text, and a.exe and b.exe are never reported missing, because
// the refusal comes before any file is opened.
TEST_F(Cli, RejectedCommandLinesShowBannerAndUsage) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;  // glibc's wording
  } cases[] = {
      {{}, "Incorrectly specified input file name.\n", ""},
      {{"a.exe", "b.exe"}, "Incorrectly specified input file name.\n", ""},
      {{"-z", "game.exe"}, "", std::string(DIRSMITH_EXE) + ": invalid option -- 'z'\n"},
      {{"game.exe", "-o"}, "", std::string(DIRSMITH_EXE) + ": option requires an argument -- 'o'\n"},
      {{"--bogus", "game.exe"}, "", std::string(DIRSMITH_EXE) + ": unrecognized option '--bogus'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 11);
    EXPECT_EQ(r.out, c.out + kBanner + kUsage);
#ifdef __GLIBC__
    // The parser's messages come from the C library and differ between implementations, so they
    // are compared under glibc alone. The exit code and standard output are checked everywhere.
    EXPECT_EQ(r.err, c.err);
#endif
  }
  EXPECT_EQ(written_files(), Names{});
}

// The .MAP file of extract mode for the DLL rebuilt from kMap: its named
// exports in name table order (the sorted names), at their addresses.
std::string extract_map(const std::string& module) {
  return module +
         "\n"
         "\n"
         "Timestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)\n"
         "Preferred load address is 00400000\n"
         "\n"
         "  Address         Publics by Name               Rva+Base\n"
         "\n"
         "  0001:00000040   ?Fn@@YAXXZ                    00401040\n"
         "  0001:00000010   _Run                          00401010\n"
         "  0002:00000008   _table                        00402008\n";
}

TEST_F(Cli, ExtractWritesTheRmapAndMapFiles) {
  write_text(dir.file("game.rmap"), kRmap);
  // This rebuild provides the DLL to extract from, with both sections. Here -r names a file to
  // read; in the extract run below it names the file to write.
  ASSERT_EQ(run({"game.exe", "-r", "game.rmap"}).exit_code, 0);
  fs::create_directory(dir.path() / "x");
  // The folder "some" does not exist and is not needed: in extract mode -o supplies just the
  // module name, "where.dll", that heads both files.
  const RunResult r = run({"--extract", "game.dll", "-r", "x/out.rmap", "-m", "x/out.map", "-o", "some/where.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Relocations section '.reloc' located at RAW 00000A00h.\n"
            "Written 3 entries into .RMAP file.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 3 exports from .DLL file.\n"
            "Written 3 names into .MAP file.\n");
  // The relocations come back sorted by address and with the type in upper case, though kRmap has
  // them out of order and one in lower case. The comment adds the RVA, so 0001:00000024 gives
  // 0x00001024.
  EXPECT_EQ(text("x/out.rmap"),
            "; Relocations list file for where.dll\n"
            "; This file can be loaded by Dirsmith in order to\n"
            "; rebuild relocation table inside target PE file.\n"
            "\n"
            "  0001:00000004       HIGHLOW  ; RVA=0x00001004\n"
            "  0001:00000024       HIGHLOW  ; RVA=0x00001024\n"
            "  0002:00000000       HIGHLOW  ; RVA=0x00002000\n");
  EXPECT_EQ(text("x/out.map"), extract_map("where.dll"));
}

// The two halves of extract mode run one after the other, and a failure in the relocation half
// does not stop the export half. The exit code still reports it: 9 when the data cannot be
// prepared, 10 when the .RMAP file cannot be written, and 11 when the .MAP file cannot.
TEST_F(Cli, ExtractFailuresAndTheirCodes) {
  // No -r and no export section: nothing to write, and no failure.
  RunResult r = run({"-x", "game.exe"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "No Relocations Map file creation requested.\nCannot locate entry '.edata' in section headers!\n");
  r = run({"-x", "-v", "game.exe"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner +
                       "No Relocations Map file creation requested.\n"
                       "To create relocation file from existing PE data, use -r<file> option.\n"
                       "Cannot locate entry '.edata' in section headers!\n"
                       "To fix the problem, create exports section or rename it.\n");
  EXPECT_EQ(written_files(), Names{});

  // A DLL with exports but no relocation section: the .MAP step still runs.
  ASSERT_EQ(run({"game.exe"}).exit_code, 0);
  r = run({"-x", "-r", "game.rmap", "game.dll"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out,
            "Cannot locate entry '.reloc' in section headers!\n"
            "Preparing data for Relocations Map file failed.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 3 exports from .DLL file.\n"
            "Written 3 names into .MAP file.\n");
  // Without -m the map goes to game.map and replaces the one from SetUp. written_files() would not
  // show that, so the text is compared.
  EXPECT_EQ(text("game.map"), extract_map("game.dll"));
  EXPECT_FALSE(exists("game.rmap"));

  // The .MAP file cannot be written: code 11.
  r = run({"-x", "game.dll", "-m", "missing/game.map"});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.out,
            "No Relocations Map file creation requested.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 3 exports from .DLL file.\n"
            "Can't create file 'missing/game.map'!\n"
            "Creating Exports Map file failed.\n");

  // The .RMAP file cannot be written: code 10, the .MAP step still runs.
  write_text(dir.file("game.map"), kMap);
  write_text(dir.file("game.rmap"), kRmap);
  ASSERT_EQ(run({"game.exe", "-r", "game.rmap"}).exit_code, 0);
  r = run({"-x", "game.dll", "-r", "missing/game.rmap", "-m", "again.map"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out,
            "Relocations section '.reloc' located at RAW 00000A00h.\n"
            "Can't create file 'missing/game.rmap'!\n"
            "Creating Relocations Map file failed.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 3 exports from .DLL file.\n"
            "Written 3 names into .MAP file.\n");
  EXPECT_EQ(text("again.map"), extract_map("game.dll"));

#ifndef _WIN32
  r = run({"-x", "game.dll", "-m", "/dev/full"});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.out,
            "No Relocations Map file creation requested.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 3 exports from .DLL file.\n"
            "Write error in '/dev/full'.\n"
            "Creating Exports Map file failed.\n");
#endif
}

// Names that share an address: refused by the duplicate-address check,
// accepted with --allow-aliases, each name in its own slot; extracted,
// they come back and rebuild the same table.
TEST_F(Cli, AliasesNeedTheirOption) {
  const std::string aliases =
      "  0001:00000010   add_one\n"
      "  0001:00000010   plus_one\n"
      "  0002:00000008   value\n";
  write_text(dir.file("game.map"), aliases);
  RunResult r = run({"game.exe"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "Got 3 entries from .MAP file.\nOffset 0x00000010 duplicates. Aborting.\n");
  EXPECT_EQ(written_files(), Names{});

  r = run({"--allow-aliases", "game.exe"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Bytes dll = bytes("game.dll");
  // The directory itself takes 40 bytes and the address table follows it directly, with 4 bytes
  // for each export.
  const uint32_t table = 0x800 + 40;  // the address table of the new .edata
  // Offset 20 of the directory is the number of functions. It is 3 and not 2: names that share an
  // address do not share a slot.
  EXPECT_EQ(le32(dll, 0x800 + 20), 3u);
  EXPECT_EQ(le32(dll, table), 0x1010u);
  EXPECT_EQ(le32(dll, table + 4), 0x1010u);
  EXPECT_EQ(le32(dll, table + 8), 0x2008u);
  EXPECT_EQ(text("game.def"),
            "LIBRARY     game.dll\n"
            "\n"
            "EXPORTS\n"
            "    add_one                              ; RVA=0x00001010\n"
            "    plus_one                             ; RVA=0x00001010\n"
            "    value                                ; RVA=0x00002008\n");

  // The names differ only in letter case: still refused, as without it.
  write_text(dir.file("case.map"), "  0001:00000010   Run\n  0001:00000020   run\n");
  // The addresses differ here, so code 7 can come from the names alone; the option lifts the
  // address check and leaves the name check in force.
  r = run({"--allow-aliases", "game.exe", "-m", "case.map", "-o", "case.dll"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_FALSE(exists("case.dll"));

  r = run({"-x", "-m", "back.map", "game.dll"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "No Relocations Map file creation requested.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 3 exports from .DLL file.\n"
            "Written 3 names into .MAP file.\n");
  r = run({"--allow-aliases", "game.exe", "-m", "back.map", "-o", "again.dll", "-f", "again.def"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  Bytes again = bytes("again.dll");
  EXPECT_EQ(again.size(), dll.size());
  // The module name and the time stamp of the run differ; the tables do not.
  EXPECT_TRUE(std::equal(dll.begin() + table, dll.begin() + table + 30, again.begin() + table));
  // "LIBRARY     game.dll" is 20 characters long, so substr(20) is the rest of the file, which
  // must be the same in both.
  EXPECT_EQ(text("again.def"), std::string("LIBRARY     again.dll") + text("game.def").substr(20));
}

// A damaged export directory ends extract mode with code 9 and no .MAP
// file; the relocation side has still been done.
TEST_F(Cli, ExtractRefusesADamagedExportDirectory) {
  write_text(dir.file("game.rmap"), kRmap);
  ASSERT_EQ(run({"game.exe", "-r", "game.rmap"}).exit_code, 0);
  Bytes dll = bytes("game.dll");
  testing_support::put_le32(dll, 0x800 + 24, 40000);  // NumberOfNames
  write_bytes(dir.file("bad.dll"), dll);
  RunResult r = run({"-x", "-r", "bad.rmap", "bad.dll"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out,
            "Relocations section '.reloc' located at RAW 00000A00h.\n"
            "Written 3 entries into .RMAP file.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Export directory lists 40000 names, more than the 32766 supported!\n");
  EXPECT_TRUE(exists("bad.rmap"));
  EXPECT_FALSE(exists("bad.map"));

  // Entry 0 pointing at nothing the image holds: the same code.
  testing_support::put_le32(dll, 0x800 + 24, 3);
  // Offset 0x78 from the PE header is data directory entry 0, the export entry, in a 32-bit image.
  // The name count was put back to 3 first, so the address is the one thing wrong. The .edata
  // section header is intact, yet the run still fails: a filled entry is not passed over in favour
  // of the section's name.
  testing_support::put_le32(dll, kPe + 0x78, 0x90000);
  write_bytes(dir.file("bad.dll"), dll);
  r = run({"-x", "-v", "bad.dll"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out, kBanner +
                       "No Relocations Map file creation requested.\n"
                       "To create relocation file from existing PE data, use -r<file> option.\n"
                       "Export directory at RVA 00090000h lies outside the image!\n"
                       "The export directory is damaged; no .MAP file is written from part of it.\n");
  EXPECT_FALSE(exists("bad.map"));
}

// A directory whose one export has no name still gets its .MAP file: no
// entry line, the export in the header. One without any export gets none.
TEST_F(Cli, ExtractWritesAMapForExportsWithoutNames) {
  // Builds an image with a hand-made export directory: 40 bytes of header and one 4-byte address
  // slot. The section lands at RVA 0x4000, so the table at offset 40 has RVA 0x4028. The name
  // count stays 0, and with a base of 1 the slot is ordinal 1.
  const auto image_with_functions = [](uint32_t first_address) {
    PeBuilder pe = game_image();
    Bytes directory(44, 0);
    testing_support::put_le32(directory, 16, 1);       // Base
    testing_support::put_le32(directory, 20, 1);       // NumberOfFunctions
    testing_support::put_le32(directory, 28, 0x4028);  // the address table, behind the directory
    testing_support::put_le32(directory, 40, first_address);
    pe.add_section(".edata", 0x100, 0x200, directory);  // RVA 0x4000, entry 0 left empty
    return pe.build();
  };
  write_bytes(dir.file("noname.dll"), image_with_functions(0x1010));
  RunResult r = run({"-x", "noname.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "No Relocations Map file creation requested.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 0 exports from .DLL file.\n"
            "Left out 1 exports that a .MAP file cannot carry; its header lists them.\n"
            "Written 0 names into .MAP file.\n");
  EXPECT_EQ(text("noname.map"),
            "noname.dll\n"
            "\n"
            "Timestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)\n"
            "Preferred load address is 00400000\n"
            "\n"
            "; Exports not listed below, as a .MAP file cannot carry them: 1\n"
            ";   ordinal 1: by ordinal only, at RVA 00001010\n"
            "\n"
            "  Address         Publics by Name               Rva+Base\n"
            "\n");

  // Its one slot free: no export at all, and no .MAP file.
  write_bytes(dir.file("none.dll"), image_with_functions(0));
  r = run({"-x", "none.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "No Relocations Map file creation requested.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 0 exports from .DLL file.\n");
  EXPECT_FALSE(exists("none.map"));
}

}  // namespace
