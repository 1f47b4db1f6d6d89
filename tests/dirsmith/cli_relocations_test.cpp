// Runs of the built dirsmith with -r: relocations into a rebuilt DLL and
// back out of it into an .RMAP file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "objdump_relocations.h"
#include "pe_builder.h"
#include "run_program.h"
#include "test_files.h"
#include "screens.h"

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
// The data directories of a PE32 image start 0x78 bytes after the signature, 8 bytes each (RVA,
// then size). Entry 5, the base relocations, is therefore at 0x80 + 0x78 + 0x28 = 0x120.
constexpr uint32_t kDirectory5 = kPe + 0x78 + 5 * 8;

// .text at RVA 0x1000 (file 0x400, 0x2000 bytes), .data at RVA 0x3000
// (file 0x2400): 0x2600 bytes of file, stripped of relocations. A rebuild
// adds .edata at file 0x2600, RVA 0x4000, and .reloc at file 0x2800, RVA
// 0x5000.
PeBuilder lib_image() {
  PeBuilder pe;
  pe.add_section(".text", 0x2000, 0x2000, Bytes(0x2000, 0x90));
  pe.add_section(".data", 0x200, 0x200, Bytes(0x200, 0x11));
  return pe;
}

// One symbol at offset 0x10 of .text, RVA 0x1010. It keeps the export side small, so that the
// tests can concentrate on relocations.
const std::string kMap = "  0001:00000010   _Run\n";

// What a run without -v prints while it builds the exports from kMap. The address varies because
// .edata is appended at the end of the file: 0x2600 for the plain image, 0x2800 when the input
// already carries a .reloc section.
std::string export_lines(const char* edata_raw = "00002600") {
  return std::string("Got 1 entries from .MAP file.\n") + "Export section '.edata' located at RAW " + edata_raw +
         "h.\n"
         "Created 1 function export names in .DLL.\n"
         "Used 63 bytes in the export section; 449 remain free.\n";
}

const std::string kExportLines = export_lines();

// The text that opens each extracted .RMAP file. The entries follow directly after the blank line.
const std::string kRmapHeader =
    "; Relocations list file for lib.dll\n"
    "; This file can be loaded by Dirsmith in order to\n"
    "; rebuild relocation table inside target PE file.\n"
    "\n";

// Each test gets its own temporary folder with lib.exe and lib.map in it. Runs that give no -m
// still read lib.map, found by the name of the input.
class CliRelocations : public testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir.file("lib.exe"), lib_image().build());
    write_text(dir.file("lib.map"), kMap);
  }

  // The program runs inside the temporary folder, so the bare file names in the arguments and the
  // default output names resolve there.
  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(DIRSMITH_EXE, args, dir.path());
  }

  bool exists(const std::string& name) const { return fs::exists(dir.path() / name); }
  Bytes bytes(const std::string& name) const { return read_bytes(dir.file(name)); }
  std::string text(const std::string& name) const { return read_text(dir.file(name)); }

  TempDir dir;
};

// The list is out of order on purpose and mixes three types. An entry is a 16-bit word, type in
// the top 4 bits and page offset in the low 12: HIGHLOW (3) at RVA 0x1010 gives 0x3010, LOW (2) at
// 0x2FFE gives 0x2FFE, HIGH (1) at 0x3000 gives 0x1000.
TEST_F(CliRelocations, RebuildSortsTheListIntoANewRelocSection) {
  write_text(dir.file("lib.rmap"),
             "; written by hand\n"
             "0002:00000100 HIGHLOW\n"
             "0001:00001FFE LOW\n"
             "0041:00000020 HIGHLOW\n"
             "0001:00000010 HIGHLOW\n"
             "0001:00002000 HIGH\n");
  const RunResult r = run({"lib.exe", "-r", "lib.rmap"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kExportLines +
                       "Got 5 entries from .RMAP file.\n"
                       "Relocations section '.reloc' located at RAW 00002800h.\n"
                       "Placed 5 relocations in .DLL.\n"
                       "Written 1 names into .DEF file.\n");
  EXPECT_EQ(r.err, "");
  const Bytes dll = bytes("lib.dll");
  // 0x2600 bytes of input, then 0x200 each for .edata and .reloc.
  ASSERT_EQ(dll.size(), 0x2A00u);
  EXPECT_EQ(le16(dll, kPe + 0x16), 0x210Eu);  // DLL, and no longer stripped
  EXPECT_EQ(le32(dll, kDirectory5), 0x5000u);
  // A block with one entry takes 8 bytes of header, 2 of entry and 2 of padding to a 4-byte
  // boundary, so 12. The block with two entries needs no padding and is 12 bytes as well: 4 * 12 =
  // 48.
  EXPECT_EQ(le32(dll, kDirectory5 + 4), 48u);  // four blocks; the end block lies outside
  // 0001:2000 lies at RVA 0x3000, on the page of .data. Segment 0041 is
  // slot 1 again but sorts behind segment 2: its page gets a second block.
  const Bytes table = {
      0x00, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10, 0x30, 0x00, 0x00,  // 0x1000: 0x1010
      0x00, 0x20, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xFE, 0x2F, 0x00, 0x00,  // 0x2000: 0x2FFE
      0x00, 0x30, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x31,  // 0x3000: 0x3000 0x3100
      0x00, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x20, 0x30, 0x00, 0x00,  // 0x1000: 0x1020
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes body(table);
  // The table with its end block takes 56 bytes; the rest of the 512-byte section must be zero.
  body.resize(0x200, 0);
  EXPECT_EQ(Bytes(dll.begin() + 0x2800, dll.end()), body);
}

// Also pins the order of the stages: the export section is finished before the .RMAP file is read,
// which is why .edata becomes section 3 and .reloc section 4.
TEST_F(CliRelocations, VerboseRebuildShowsTheSectionSteps) {
  write_text(dir.file("lib.rmap"), "0001:00000010 HIGHLOW\n");
  const RunResult r = run({"-v", "lib.exe", "-r", "lib.rmap"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            dirsmith_testing::kBanner +
                "Got 1 entries from .MAP file.\n"
                "Entries are now sorted in memory.\n"
                "Header for new PE section no 3, '.edata', created.\n"
                "Body for PE section '.edata', created at RAW address 0x00002600.\n"
                "PE data directory no 0 set to RVA=00004000h.\n"
                "Export section '.edata' located at RAW 00002600h.\n"
                "Section size is 512 bytes (00000200h).\n"
                "Created 1 function export names in .DLL.\n"
                "Export section header updated.\n"
                "Created 1 function export ordinals in .DLL.\n"
                "Created 1 function addresses in .DLL.\n"
                "Placed 1 function name offsets in .DLL.\n"
                "Used 63 bytes in the export section; 449 remain free.\n"
                "Got 1 entries from .RMAP file.\n"
                "Header for new PE section no 4, '.reloc', created.\n"
                "Body for PE section '.reloc', created at RAW address 0x00002800.\n"
                "PE data directory no 5 set to RVA=00005000h.\n"
                "Relocations section '.reloc' located at RAW 00002800h.\n"
                "Section size is 512 bytes (00000200h).\n"
                "Placed 1 relocations in .DLL.\n"
                "Written 1 names into .DEF file.\n");
}

struct RefusedCase {
  const char* title;
  std::string rmap;  // written as lib.rmap
  int exit_code;
  std::string out;  // behind the export lines
};

// Every failure on the relocation side of a rebuild ends the run before the
// output is written.
TEST_F(CliRelocations, RefusedRelocationListsWriteNothing) {
  const RefusedCase cases[] = {
      {"segment 0004: .edata is the third section, the fourth slot is empty",
       "0001:00000010 HIGHLOW\n0003:00000010 HIGHLOW\n0004:00000010 HIGHLOW\n", 1,
       "Relocation entry 2 (line 3) names segment 0004, but the file has only 3 sections!\n"},
      {"segment 0044 masks to the empty slot 4", "\n; c\n0044:00000010 HIGHLOW\n", 1,
       "Relocation entry 0 (line 3) names segment 0044, but the file has only 3 sections!\n"},
      {"a line that is no entry", "0001:00000010 HIGHLOW\nRVA=0x1010\n", 1,
       "Relocation entry 1 (line 2) does not start with 4-digit segment number!\n"},
      {"an unknown type", "0001:00000010 HIGHLOW64\n", 1, "Error reading relocation entry 0 (line 1)!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    write_text(dir.file("lib.rmap"), c.rmap);
    const RunResult r = run({"lib.exe", "-r", "lib.rmap"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    // The export lines show that the export section was already built in memory when the list was
    // refused, yet no output may reach the disk. As nothing is written, the cases can share one
    // folder.
    EXPECT_EQ(r.out, kExportLines + c.out);
    EXPECT_FALSE(exists("lib.dll"));
    EXPECT_FALSE(exists("lib.def"));
  }
}

TEST_F(CliRelocations, AnExistingRelocSectionIsReusedOrRefusedWhenTooSmall) {
  PeBuilder pe = lib_image();
  // The 0xEE filler makes bytes that the rebuild fails to write visible, above all in the end
  // block, which must be zero.
  auto& reloc = pe.add_section(".reloc", 24, 24, Bytes(24, 0xEE));
  pe.data_dirs[5] = {reloc.rva, 24};
  pe.overlay = Bytes(0x200 - 24, 0);  // the file ends at a FileAlignment boundary
  write_bytes(dir.file("lib.exe"), pe.build());

  // 0x1010, 0x1020, 0x1030: one block of 16 bytes and the end block fill
  // the 24 bytes exactly.
  write_text(dir.file("lib.rmap"), "0001:30 HIGHLOW\n0001:10 HIGHLOW\n0001:20 HIGHLOW\n");
  // The new .edata lands at 0x2800, behind the old .reloc at 0x2600 and the padding. The list also
  // shows that an offset may have fewer than 8 digits.
  RunResult r = run({"lib.exe", "-r", "lib.rmap"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, export_lines("00002800") +
                       "Got 3 entries from .RMAP file.\n"
                       "Relocations section '.reloc' located at RAW 00002600h.\n"
                       "Placed 3 relocations in .DLL.\n"
                       "Written 1 names into .DEF file.\n");
  // 8 bytes of header and three 2-byte entries make 14, padded to 16. With the 8 bytes of the end
  // block that is 24, the whole section.
  const Bytes dll = bytes("lib.dll");
  EXPECT_EQ(Bytes(dll.begin() + 0x2600, dll.begin() + 0x2618),
            (Bytes{0x00, 0x10, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x30, 0x20, 0x30, 0x30, 0x30, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(le32(dll, kDirectory5), reloc.rva);
  EXPECT_EQ(le32(dll, kDirectory5 + 4), 16u);  // the block alone

  // The added entry lies at RVA 0x3000, on another page, and needs a second block of 12 bytes: 16
  // + 12 + 8 = 36 bytes, more than the 24 there are.
  write_text(dir.file("lib.rmap"), "0001:30 HIGHLOW\n0001:10 HIGHLOW\n0001:20 HIGHLOW\n0002:0 HIGHLOW\n");
  // The first run wrote this file; left in place, it would defeat the check that the refused run
  // writes none.
  fs::remove(dir.path() / "lib.dll");
  r = run({"lib.exe", "-r", "lib.rmap"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out, export_lines("00002800") +
                       "Got 4 entries from .RMAP file.\n"
                       "Relocation section '.reloc' has only 24 bytes, but 36 bytes are needed.\n");
  EXPECT_FALSE(exists("lib.dll"));
}

// The relocations of a random list, through a rebuild and an extract:
// objdump sees exactly the list in the DLL, the extracted .RMAP file holds
// it sorted, and rebuilding from that file in place changes nothing.
TEST_F(CliRelocations, RoundTripThroughDllAndBack) {
  struct Reloc {
    uint16_t segment;
    uint32_t offset;
    const char* type;
  };
  const char* const types[] = {"HIGHLOW", "HIGH", "LOW", "DIR64"};
  // The seed is fixed and the standard defines the output of mt19937, so each run tests the same
  // list.
  std::mt19937 random(11);
  std::vector<Reloc> list;
  std::string rmap = "; random relocations\n";
  for (int i = 0; i < 3000; ++i) {
    // About four entries in five go to .text and the rest to .data. The offset is limited to the
    // size of the chosen section, so each address lies in a section and can be turned back into
    // the same segment and offset.
    const bool text = random() % 5 != 0;
    const Reloc reloc{static_cast<uint16_t>(text ? 1 : 2), static_cast<uint32_t>(random() % (text ? 0x2000 : 0x200)),
                      types[random() % 4]};
    list.push_back(reloc);
    char line[64];
    std::snprintf(line, sizeof line, "  %04X:%08X  %s\n", reloc.segment, reloc.offset, reloc.type);
    rmap += line;
  }
  write_text(dir.file("lib.rmap"), rmap);
  ASSERT_EQ(run({"lib.exe", "-r", "lib.rmap"}).exit_code, 0);

  // Stable, because addresses repeat: some 600 entries fall on the 512 offsets of .data. Entries
  // with the same address but different types must keep the order of the list, and the program's
  // own sort is held to the same rule.
  std::stable_sort(list.begin(), list.end(), [](const Reloc& a, const Reloc& b) {
    return a.segment != b.segment ? a.segment < b.segment : a.offset < b.offset;
  });
  std::string expected_rmap = kRmapHeader;
  std::vector<std::string> expected_fixups;
  for (const auto& reloc : list) {
    // The start of .text or .data plus the offset; 0002:00000100, for example, becomes 0x3100.
    const uint32_t rva = (reloc.segment == 1 ? 0x1000u : 0x3000u) + reloc.offset;
    char line[96];
    std::snprintf(line, sizeof line, "  %04X:%08X       %-8s ; RVA=0x%08X\n", reloc.segment, reloc.offset, reloc.type,
                  rva);
    expected_rmap += line;
    // The form in which the objdump helper reports a fixup: the RVA in lower-case hex without
    // leading zeros, then the type.
    std::snprintf(line, sizeof line, "%x %s", rva, reloc.type);
    expected_fixups.push_back(line);
  }

  // An independent reading of the DLL, made only where an objdump for PE files is installed. The
  // checks below run either way.
  if (const std::string objdump = testing_support::find_pe_objdump(); !objdump.empty()) {
    std::vector<std::string> fixups;
    for (const auto& fixup : testing_support::objdump_base_relocations(objdump, "lib.dll", dir.path())) {
      // ABSOLUTE entries are the padding that rounds a block up to a 4-byte boundary; they are not
      // in the list.
      if (fixup.find(" ABSOLUTE") == std::string::npos) fixups.push_back(fixup);
    }
    EXPECT_EQ(fixups, expected_fixups);
  }

  // With -x the files named by -r and -m are written instead of read.
  RunResult r = run({"-x", "lib.dll", "-r", "back.rmap", "-m", "back.map"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Relocations section '.reloc' located at RAW 00002800h.\n"
            "Written 3000 entries into .RMAP file.\n"
            "Exports section '.edata' located at RAW 00002600h.\n"
            "Got 1 exports from .DLL file.\n"
            "Written 1 names into .MAP file.\n");
  EXPECT_EQ(text("back.rmap"), expected_rmap);

  // In place, .reloc is reused and refilled with the same table.
  const Bytes first = bytes("lib.dll");
  // Input and output are the same file here, so the earlier bytes had to be read before this run.
  r = run({"lib.dll", "-m", "lib.map", "-r", "back.rmap"});
  EXPECT_EQ(r.exit_code, 0);
  const Bytes again = bytes("lib.dll");
  // An equal size shows that no second .reloc section was appended.
  ASSERT_EQ(again.size(), first.size());
  // Compared from .reloc onwards only: the export directory before it holds the time of the run,
  // which may differ.
  EXPECT_EQ(Bytes(again.begin() + 0x2800, again.end()), Bytes(first.begin() + 0x2800, first.end()));
  EXPECT_EQ(le32(again, kDirectory5 + 4), le32(first, kDirectory5 + 4));
}

// A rebuilt DLL whose relocation table (blocks 0x1000 and 0x2000 of 12
// bytes at file 0x2800, then the end block) is then damaged in the file.
TEST_F(CliRelocations, ExtractFromDamagedTables) {
  write_text(dir.file("lib.rmap"), "0001:10 HIGHLOW\n0001:1010 HIGHLOW\n");
  ASSERT_EQ(run({"lib.exe", "-r", "lib.rmap"}).exit_code, 0);
  const Bytes dll = bytes("lib.dll");
  // Changes one 32-bit field in a copy, so each case starts from the undamaged DLL.
  const auto with_field = [&dll](uint32_t offset, uint32_t value) {
    Bytes image = dll;
    testing_support::put_le32(image, offset, value);
    return image;
  };
  const std::string first_only = kRmapHeader + "  0001:00000010       HIGHLOW  ; RVA=0x00001010\n";
  // The second block starts at file 0x280C, with its page RVA there and its size at 0x2810. With
  // size 0x200 it would end at 12 + 512 = 524 in a body of 512 bytes. Cut at 0x2814, the file ends
  // 4 bytes before the block does. These two give exit code 9 and no .RMAP file. A size of 8
  // leaves no room for entries and stops the reading, and page 0x7000 gives RVA 0x7010 outside the
  // sections; both keep the first entry and exit with 0.
  const struct {
    const char* title;
    Bytes image;
    int exit_code;
    std::string messages;  // between the "located" line and the export lines
    std::string rmap;      // "" when no .RMAP file may be written
  } cases[] = {
      {"the second block runs 12 bytes past the body", with_field(0x2800 + 12 + 4, 0x200), 9,
       "Relocation block at RAW 0000280Ch runs past the end of its section!\n"
       "Preparing data for Relocations Map file failed.\n",
       ""},
      {"the file ends inside the second block", Bytes(dll.begin(), dll.begin() + 0x2800 + 20), 9,
       "Relocation block at RAW 0000280Ch runs past the end of the file!\n"
       "Preparing data for Relocations Map file failed.\n",
       ""},
      {"a block of size 8 ends the table", with_field(0x2800 + 12 + 4, 8), 0,
       "Invalid relocations base size, 8!\nWritten 1 entries into .RMAP file.\n", first_only},
      {"the second page lies in no section", with_field(0x2800 + 12, 0x7000), 0,
       "Cannot find section containing RVA=0x00007010.\nWritten 1 entries into .RMAP file.\n", first_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Removes the list that the rebuild read, and later the outputs of the previous case, so that
    // the checks below see only files written by this run.
    fs::remove(dir.path() / "lib.rmap");
    fs::remove(dir.path() / "out.map");
    write_bytes(dir.file("lib.dll"), c.image);
    const RunResult r = run({"-x", "lib.dll", "-r", "lib.rmap", "-m", "out.map"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    // The exports are extracted even after the relocations failed. The exit code still reports the
    // failure, so the later success must not overwrite it.
    EXPECT_EQ(r.out, "Relocations section '.reloc' located at RAW 00002800h.\n" + c.messages +
                         "Exports section '.edata' located at RAW 00002600h.\n"
                         "Got 1 exports from .DLL file.\n"
                         "Written 1 names into .MAP file.\n");
    EXPECT_TRUE(exists("out.map"));
    if (c.rmap.empty()) {
      EXPECT_FALSE(exists("lib.rmap"));
    } else {
      EXPECT_EQ(text("lib.rmap"), c.rmap);
    }
  }
}

}  // namespace
