// The program rebuilding a DLL from each form of symbol file: a linker map
// and nm output give the DLL that the plain .MAP file of the same symbols
// gives, and the refusals end the run before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "run_program.h"
#include "test_files.h"
#include "screens.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::PeBuilder;
using testing_support::read_bytes;
using testing_support::read_text;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;

using dirsmith_testing::kBanner;

// .text at RVA 0x1000, .data at 0x2000 (0x200 bytes), .bss at 0x3000
// without a body; ImageBase 0x400000.
Bytes game_exe() {
  // With .bss taking no room in the file, the section bodies end at 0x800, where .edata is
  // appended. It does take address space, so .edata becomes the fourth section, at RVA 0x4000.
  PeBuilder pe;
  pe.add_section(".text", 0x1000, 0x200, Bytes(0x200, 0xCC));
  pe.add_section(".data", 0x200, 0x200, Bytes(0x200, 0x11));
  pe.add_section(".bss", 0x800, 0);
  return pe.build();
}

// The same three symbols in each form.
const std::string kPlainMap =
    "  0001:00000010   Run\n"
    "  0002:00000008   table\n"
    "  0001:00000040   ?Fn@@YAXXZ\n";

// As lld-link /MAP writes it, unedited: lines 1 to 18, then the statics.
const std::string kLinkerMap =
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
    "\n"
    " 0000:00000000       ___safe_se_handler_count   00000000     <absolute>\n"
    " 0001:00000010       _Run                       00401010 f   game.obj\n"
    " 0002:00000008       _table                     00402008     game.obj\n"
    " 0001:00000040       ?Fn@@YAXXZ                 00401040 f   game.obj\n"
    "\n"
    " entry point at        0001:00000010\n"
    "\n"
    " Static symbols\n"
    "\n"
    " 0001:00000060       _helper                    00401060 f   game.obj\n"
    " 0002:00000010       _table                     00402010     other.obj\n";

// As i686-w64-mingw32-nm game.exe writes it.
const std::string kNmOutput =
    "00402000 D __data_start__\n"
    "         U _ExitProcess@4\n"
    "00401060 t _helper\n"
    "00401010 T _Run\n"
    "00402008 D _table\n"
    "00401040 T ?Fn@@YAXXZ\n"
    "00403000 B __bss_end__\n";

// The same for each form of symbol file, since all of them lead to the same three exports. Used
// and free bytes add up to the 512 bytes of the section.
const std::string kExportSteps =
    "Export section '.edata' located at RAW 00000800h.\n"
    "Created 3 function export names in .DLL.\n"
    "Used 99 bytes in the export section; 413 remain free.\n"
    "Written 3 names into .DEF file.\n";

// Names are in byte order: '?' (0x3F) before 'R' (0x52) before 't' (0x74). An RVA is the start of
// the section plus the offset, so 0002:00000008 gives 0x2008. From nm it is the address less
// ImageBase: 00402008 - 00400000 gives the same.
const std::string kGameDef =
    "LIBRARY     game.dll\n"
    "\n"
    "EXPORTS\n"
    "    ?Fn@@YAXXZ                           ; RVA=0x00001040\n"
    "    Run                                  ; RVA=0x00001010\n"
    "    table                                ; RVA=0x00002008\n";

// The export directory's TimeDateStamp: the time of each run.
constexpr size_t kExportTimestamp = 0x800 + 4;

// Puts the image and all three symbol files into a fresh folder. game.map shares its base name
// with game.exe and is the file read when a run names no symbol file.
class CliSymbolFiles : public testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir.file("game.exe"), game_exe());
    write_text(dir.file("plain.map"), kPlainMap);
    write_text(dir.file("game.map"), kLinkerMap);
    write_text(dir.file("game.nm"), kNmOutput);
  }

  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(DIRSMITH_EXE, args, dir.path());
  }

  // The DLL written into `folder`, its time stamp cleared.
  Bytes dll_in(const std::string& folder) const {
    Bytes dll = read_bytes(dir.file(folder + "/game.dll"));
    // Two runs may fall into different seconds, and the stamp would then be the only difference
    // between equal DLLs. A file too short to hold the stamp is left as it is, so that nothing is
    // written past its end.
    if (dll.size() >= kExportTimestamp + 4) std::fill_n(dll.begin() + kExportTimestamp, 4, uint8_t{0});
    return dll;
  }

  // Files of the folder besides the inputs that SetUp wrote.
  std::vector<std::string> written_files() const {
    std::vector<std::string> names;
    // Goes into subfolders too, so output in an unexpected place is found. Folders are listed by
    // name like files.
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = item.path().filename().string();
      if (name != "game.exe" && name != "plain.map" && name != "game.map" && name != "game.nm") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

// Each form is rebuilt into its own folder under the same name, game.dll, because the export
// directory stores the DLL's name and the images are compared byte for byte.
TEST_F(CliSymbolFiles, ALinkerMapAndNmOutputRebuildTheDllOfThePlainMap) {
  const struct {
    const char* folder;
    std::vector<std::string> options;
    // The "plain" run has to stay first: each later DLL is compared with the one it wrote.
    // "linker" leaves the form to be recognised from the content, while "forced_linker" names it
    // and uses the long spelling of the option. The underscore is stripped for the linker map and
    // the nm output, because only the plain map already holds the bare names. The statics _helper
    // and the second _table are left out by default, hence 3 entries.
    std::string out;
  } runs[] = {
      {"plain", {"-m", "plain.map"}, "Got 3 entries from .MAP file.\n" + kExportSteps},
      {"linker", {"-m", "game.map", "--strip-underscore"},
       "Skipped 1 absolute symbols (segment 0000), which have no place in the image.\n"
       "Got 3 entries from .MAP file.\n" + kExportSteps},
      {"forced_linker", {"--map=game.map", "--map-format=linker", "--strip-underscore"},
       "Skipped 1 absolute symbols (segment 0000), which have no place in the image.\n"
       "Got 3 entries from .MAP file.\n" + kExportSteps},
      {"nm", {"-m", "game.nm", "--map-format=nm", "--strip-underscore"}, "Got 3 entries from .MAP file.\n" + kExportSteps},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.folder);
    fs::create_directory(dir.path() / r.folder);
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"-o", std::string(r.folder) + "/game.dll", "game.exe"});
    const RunResult result = run(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, r.out);
    EXPECT_EQ(result.err, "");
    // The .DEF file goes beside the DLL given with -o, not beside the input.
    EXPECT_EQ(read_text(dir.file(std::string(r.folder) + "/game.def")), kGameDef);
    EXPECT_EQ(dll_in(r.folder), dll_in("plain"));
  }
  // The input image must come through all the runs unchanged.
  EXPECT_EQ(read_bytes(dir.file("game.exe")), game_exe());
}

TEST_F(CliSymbolFiles, VerboseModeSaysWhichFormWasRead) {
  // Shared by the three runs: once the symbols are read, the form of their file makes no
  // difference to the steps.
  const std::string steps =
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
      "Used 99 bytes in the export section; 413 remain free.\n"
      "Written 3 names into .DEF file.\n";
  // No -m and no form given: game.map is found by the name of the input and recognised as a linker
  // map. The absolute symbol is reported with one of its three underscores already stripped.
  const RunResult linker = run({"-v", "--strip-underscore", "game.exe"});
  EXPECT_EQ(linker.exit_code, 0);
  EXPECT_EQ(linker.out, kBanner +
                            "Reading 'game.map' as a linker map.\n"
                            "Skipped absolute symbol __safe_se_handler_count (line 13).\n"
                            "Skipped 1 absolute symbols (segment 0000), which have no place in the image.\n"
                            "Got 3 entries from .MAP file.\n" +
                            steps);
  // The seven nm lines are accounted for: three entries kept, one undefined symbol (U), one local
  // symbol (t), and __data_start__ and __bss_end__ dropped for their two underscores.
  const RunResult nm = run({"-v", "--map-format=nm", "--strip-underscore", "-m", "game.nm", "game.exe"});
  EXPECT_EQ(nm.exit_code, 0);
  EXPECT_EQ(nm.out, kBanner +
                        "Reading 'game.nm' as the output of nm.\n"
                        "Skipped 1 symbols of type U.\n"
                        "Skipped 1 symbols of type t.\n"
                        "Skipped 2 global symbols whose names begin with two underscores.\n"
                        "Got 3 entries from .MAP file.\n" +
                        steps);
  // A plain .MAP file reads as it always has: no word of its form.
  const RunResult plain = run({"-v", "-m", "plain.map", "game.exe"});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.out, kBanner + "Got 3 entries from .MAP file.\n" + steps);
}

// Every refusal before the image changes: the exit code, one line (the
// usage screen for the command line), and nothing written.
TEST_F(CliSymbolFiles, RefusalsEndTheRunBeforeAnythingIsWritten) {
  // Holds the table of sections but not the "Publics by Value" heading that the reader looks for.
  write_text(dir.file("title_only.map"), " game\n\n Start Length Name Class\n 0001:00000000 00000078H .text CODE\n");
  // 00402400 less ImageBase is RVA 0x2400, behind the end of .data at 0x2200 and before .bss at
  // 0x3000.
  write_text(dir.file("gap.nm"), "00401010 T _Run\n00402400 D _gap\n");
  write_text(dir.file("bad_line.map"), kLinkerMap.substr(0, kLinkerMap.find(" entry point")) + " bad line\n");
  const std::string& usage = dirsmith_testing::kUsage;
  // The exit code tells the kinds of refusal apart: 11 for the command line, 1 for a symbol file
  // that cannot be used, 7 for a duplicate name. The last case reads five entries, the three
  // public ones and both statics. It names the duplicate with its underscore, as
  // --strip-underscore is not given.
  const struct {
    const char* title;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  } cases[] = {
      {"an unknown form", {"--map-format=gnu", "game.exe"}, 11,
       "Unknown .MAP file form 'gnu': use auto, plain, linker or nm.\n" + kBanner + usage},
      {"a file without a public-symbol table", {"--map-format=linker", "-m", "title_only.map", "game.exe"}, 1,
       "No table of public symbols in 'title_only.map': no line holds \"Publics by Value\"!\n"},
      {"an nm address in no section", {"--map-format=nm", "-m", "gap.nm", "game.exe"}, 1,
       "Symbol _gap (line 2) at address 00402400 lies in no section of the PE file!\n"},
      {"a bad line in the table", {"-m", "bad_line.map", "game.exe"}, 1,
       "Export entry 3 (line 18) does not start with 4-digit segment number!\n"},
      // The statics repeat _table: the duplicate check refuses as usual.
      {"statics that repeat a public name", {"--map-statics", "game.exe"}, 7,
       "Skipped 1 absolute symbols (segment 0000), which have no place in the image.\n"
       "Got 5 entries from .MAP file.\n"
       "Entry \"_table\" duplicates. Aborting.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The three files that this test wrote itself are the only ones allowed. The folder is shared
    // by the cases, so a file left by one of them would fail the later ones as well.
    EXPECT_EQ(written_files(), (std::vector<std::string>{"bad_line.map", "gap.nm", "title_only.map"}));
  }
}

}  // namespace
