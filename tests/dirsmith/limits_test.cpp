// dirsmith at and beyond each of its limits: the last count that is taken
// and the first that is refused, lines beyond the 4095 characters of one
// read, names at 255 characters, and inputs too long for the signed 32-bit
// file image length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture_output.h"
#include "export_list.h"
#include "map_file.h"
#include "pe_builder.h"
#include "run_flags.h"
#include "run_program.h"
#include "test_files.h"
#include "screens.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::PeBuilder;
using testing_support::put_le16;
using testing_support::put_le32;
using testing_support::read_bytes;
using testing_support::read_text;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;

using dirsmith_testing::kBanner;

// The first lines of a rebuild that exports one symbol from a new .edata
// section; `used` tells how much of the section the export table takes.
std::string one_export_lines(const char* used) {
  return std::string("Got 1 entries from .MAP file.\n"
                     "Export section '.edata' located at RAW 00000800h.\n"
                     "Created 1 function export names in .DLL.\n") +
         used + "\n";
}

class DirsmithLimits : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(DIRSMITH_EXE, args, dir.path());
  }
  bool exists(const std::string& name) const { return fs::exists(dir.path() / name); }

  TempDir dir;
};

std::string hex_line(const char* format, unsigned long a, unsigned long b, const std::string& name) {
  char line[64];
  std::snprintf(line, sizeof line, format, a, b);
  return line + name + "\n";
}

// `count` entries of section 1, each at its own offset, names in the order
// of their numbers.
std::string map_of(int count) {
  std::string text = "  Address         Publics by Name\n\n";
  text.reserve(text.size() + 32 * static_cast<size_t>(count));
  char name[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "f%05d", i);
    text += hex_line("  %04lX:%08lX   ", 1, static_cast<unsigned long>(i) * 4, name);
  }
  return text;
}

// `count` HIGHLOW relocations two bytes apart in section 1, last first, so
// that the sort has all of them to move.
std::string rmap_of(int count) {
  std::string text = "; generated\n";
  text.reserve(text.size() + 32 * static_cast<size_t>(count));
  for (int i = count - 1; i >= 0; --i) text += hex_line("  %04lX:%08lX ", 1, static_cast<unsigned long>(i) * 2, "HIGHLOW");
  return text;
}

// Code of 2 MiB in memory (so that every generated relocation lies inside
// it) with a small body, and data.
PeBuilder large_code_image() {
  PeBuilder pe;
  pe.add_section(".text", 0x200000, 0x200, Bytes(0x200, 0xCC));
  pe.add_section(".data", 0x200, 0x200);
  return pe;
}

TEST_F(DirsmithLimits, MapFilesTakeUpTo32766Entries) {
  write_bytes(dir.file("game.exe"), large_code_image().build());
  write_text(dir.file("game.map"), map_of(32766));
  RunResult r = run({"game.exe"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Got 32766 entries from .MAP file.\n"
            "Export section '.edata' located at RAW 00000800h.\n"
            "Created 32766 function export names in .DLL.\n"
            "Used 557070 bytes in the export section; 498 remain free.\n"
            "Written 32766 names into .DEF file.\n");
  std::string def = "LIBRARY     game.dll\n\nEXPORTS\n";
  for (int i = 0; i < 32766; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "    f%05d%-30s ; RVA=0x%08lX\n", i, "",
                  0x1000 + static_cast<unsigned long>(i) * 4);
    def += line;
  }
  EXPECT_EQ(read_text(dir.file("game.def")), def);

  // Extract mode counts them back from the export directory.
  r = run({"-x", "-m", "back.map", "game.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "No Relocations Map file creation requested.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 32766 exports from .DLL file.\n"
            "Written 32766 names into .MAP file.\n");

  fs::remove(dir.path() / "game.dll");
  fs::remove(dir.path() / "game.def");
  write_text(dir.file("game.map"), map_of(32767));
  r = run({"-v", "game.exe"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner +
                       "Too many (over 32767) exports in .MAP file!\n"
                       "Strip the file or increase MAX_EXPORTS to fix this.\n");
  EXPECT_FALSE(exists("game.dll"));
  EXPECT_FALSE(exists("game.def"));
}

TEST_F(DirsmithLimits, RmapFilesTakeUpTo524286Entries) {
  write_bytes(dir.file("game.exe"), large_code_image().build());
  write_text(dir.file("game.map"), map_of(1));
  const std::string rmap = rmap_of(524286);
  write_text(dir.file("game.rmap"), rmap);
  RunResult r = run({"-r", "game.rmap", "game.exe"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, one_export_lines("Used 65 bytes in the export section; 447 remain free.") +
                       "Got 524286 entries from .RMAP file.\n"
                       "Relocations section '.reloc' located at RAW 00000A00h.\n"
                       "Placed 524286 relocations in .DLL.\n"
                       "Written 1 names into .DEF file.\n");

  // Extracted, the table gives back every relocation, in address order.
  r = run({"-x", "-r", "back.rmap", "game.dll"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Relocations section '.reloc' located at RAW 00000A00h.\n"
            "Written 524286 entries into .RMAP file.\n"
            "Exports section '.edata' located at RAW 00000800h.\n"
            "Got 1 exports from .DLL file.\n"
            "Written 1 names into .MAP file.\n");
  std::string back =
      "; Relocations list file for game.dll\n"
      "; This file can be loaded by Dirsmith in order to\n"
      "; rebuild relocation table inside target PE file.\n"
      "\n";
  for (unsigned long offset = 0; offset < 2 * 524286; offset += 2) {
    back += hex_line("  0001:%08lX       HIGHLOW  ; RVA=0x%08lX", offset, 0x1000 + offset, "");
  }
  EXPECT_EQ(read_text(dir.file("back.rmap")), back);

  fs::remove(dir.path() / "game.dll");
  fs::remove(dir.path() / "game.def");
  write_text(dir.file("game.rmap"), rmap_of(524287));
  r = run({"-v", "-r", "game.rmap", "game.exe"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner +
                       "Got 1 entries from .MAP file.\n"
                       "Entries are now sorted in memory.\n"
                       "Header for new PE section no 3, '.edata', created.\n"
                       "Body for PE section '.edata', created at RAW address 0x00000800.\n"
                       "PE data directory no 0 set to RVA=00202000h.\n"
                       "Export section '.edata' located at RAW 00000800h.\n"
                       "Section size is 512 bytes (00000200h).\n"
                       "Created 1 function export names in .DLL.\n"
                       "Export section header updated.\n"
                       "Created 1 function export ordinals in .DLL.\n"
                       "Created 1 function addresses in .DLL.\n"
                       "Placed 1 function name offsets in .DLL.\n"
                       "Used 65 bytes in the export section; 447 remain free.\n"
                       "Too many (over 524287) relocations in .RMAP file!\n"
                       "Strip the file or increase MAX_RELOCATIONS to fix this.\n");
  EXPECT_FALSE(exists("game.dll"));
  EXPECT_FALSE(exists("game.def"));
}

// A relocation table of `count` HIGHLOW entries, two bytes apart from RVA
// 0x1000 on, 2048 a page, and the end block. A block with an odd number of
// entries ends in a padding word, which the reader takes as one more word;
// the first page gets the odd count, so that no word follows the last entry.
Bytes relocation_table_of(uint32_t count) {
  Bytes table;
  uint32_t first = 0;
  for (uint32_t page = 0; first < count; ++page) {
    const uint32_t entries = page == 0 && count % 2 ? std::min<uint32_t>(2047, count) : std::min<uint32_t>(2048, count - first);
    const size_t block = table.size();
    table.resize(block + 8 + 2 * entries + (entries % 2) * 2, 0);
    put_le32(table, block, 0x1000 + page * 0x1000);
    put_le32(table, block + 4, static_cast<uint32_t>(table.size() - block));
    for (uint32_t i = 0; i < entries; ++i) put_le16(table, block + 8 + 2 * i, 0x3000 | (i * 2));
    first += entries;
  }
  table.resize(table.size() + 8, 0);
  return table;
}

Bytes image_with_relocations(uint32_t count) {
  PeBuilder pe = large_code_image();
  const Bytes table = relocation_table_of(count);
  pe.add_section(".reloc", static_cast<uint32_t>(table.size()), static_cast<uint32_t>((table.size() + 0x1FF) & ~size_t{0x1FF}), table);
  return pe.build();
}

// The table reader holds 524287 relocations, one more than an .RMAP file
// may give: the list it writes is one that the rebuild then refuses.
TEST_F(DirsmithLimits, RelocationTablesGiveUpTo524287Entries) {
  write_bytes(dir.file("game.dll"), image_with_relocations(524287));
  RunResult r = run({"-x", "-r", "all.rmap", "game.dll"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The image has no export section: the .MAP half of the run fails.
  EXPECT_EQ(r.out,
            "Relocations section '.reloc' located at RAW 00000800h.\n"
            "Written 524287 entries into .RMAP file.\n"
            "Cannot locate entry '.edata' in section headers!\n");

  write_text(dir.file("game.map"), map_of(1));
  r = run({"-r", "all.rmap", "-o", "again.dll", "game.dll"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "Got 1 entries from .MAP file.\n"
            "Export section '.edata' located at RAW 00101200h.\n"
            "Created 1 function export names in .DLL.\n"
            "Used 65 bytes in the export section; 447 remain free.\n"
            "Too many (over 524287) relocations in .RMAP file!\n");

  write_bytes(dir.file("game.dll"), image_with_relocations(524288));
  r = run({"-x", "-v", "-r", "more.rmap", "game.dll"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.out, kBanner +
                       "Relocations section '.reloc' located at RAW 00000800h.\n"
                       "Section size is 1051136 bytes (00100A00h).\n"
                       "Cannot load more than 524287 relocations!\n"
                       "Increase MAX_RELOCATIONS and recompile Dirsmith to fix this.\n"
                       "Preparing data for Relocations Map file failed.\n"
                       "Cannot locate entry '.edata' in section headers!\n"
                       "To fix the problem, create exports section or rename it.\n");
  EXPECT_FALSE(exists("more.rmap"));
}

PeBuilder image_with_sections(int count) {
  PeBuilder pe;
  pe.headers_size = 0x1000;  // room for 64 section headers
  for (int i = 0; i < count; ++i) pe.add_section(".s" + std::to_string(i), 0x100, 0x200);
  return pe;
}

TEST_F(DirsmithLimits, SixtyThreeSectionsAreHeldAndSixtyFourRefused) {
  write_text(dir.file("game.map"), "  003F:00000010 last\n  0001:00000010 first\n");

  // 62 sections: .edata becomes the 63rd.
  write_bytes(dir.file("game.exe"), image_with_sections(62).build());
  RunResult r = run({"game.exe"});
  EXPECT_EQ(r.exit_code, 1) << r.out;  // segment 63 names no section yet
  EXPECT_EQ(r.out, "Export entry 0 (line 1) names segment 003F, but the file has only 62 sections!\n");
  write_text(dir.file("game.map"), "  003E:00000010 last\n  0001:00000010 first\n");
  r = run({"game.exe"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Got 2 entries from .MAP file.\n"
            "Export section '.edata' located at RAW 00008C00h.\n"
            "Created 2 function export names in .DLL.\n"
            "Used 79 bytes in the export section; 433 remain free.\n"
            "Written 2 names into .DEF file.\n");
  EXPECT_EQ(testing_support::le16(read_bytes(dir.file("game.dll")), 0x80 + 6), 63u);

  // 63 sections are read; one that has .edata among them is rebuilt in it.
  PeBuilder full = image_with_sections(62);
  full.add_section(".edata", 0x400, 0x400);
  write_bytes(dir.file("full.exe"), full.build());
  write_text(dir.file("full.map"), "  003F:00000010 in_edata\n  0001:00000010 first\n");
  r = run({"full.exe"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Got 2 entries from .MAP file.\n"
            "Export section '.edata' located at RAW 00008C00h.\n"
            "Created 2 function export names in .DLL.\n"
            "Used 83 bytes in the export section; 941 remain free.\n"
            "Written 2 names into .DEF file.\n");

  // 63 sections without .edata: the 64th cannot be added.
  write_bytes(dir.file("game.exe"), image_with_sections(63).build());
  fs::remove(dir.path() / "game.dll");
  r = run({"-v", "game.exe"});
  EXPECT_EQ(r.exit_code, 9) << r.out;
  EXPECT_EQ(r.out, kBanner +
                       "Got 2 entries from .MAP file.\n"
                       "Entries are now sorted in memory.\n"
                       "The PE file has too many sections!\n"
                       "Increasing MAX_SECTIONS_NUM to above 64 will fix this.\n");
  EXPECT_FALSE(exists("game.dll"));

  // 64 sections are refused by the header reader, in both modes.
  write_bytes(dir.file("game.exe"), image_with_sections(64).build());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "game.exe"}, {"-v", "-x", "game.exe"}}) {
    r = run(args);
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_EQ(r.out, kBanner +
                         "The PE file has too many sections!\n"
                         "Increasing MAX_SECTIONS_NUM to above 64 will fix this.\n");
  }
}

// Each read of a list file takes at most 4095 characters; the rest of a
// longer line is read as the next line, and counted as one.
TEST_F(DirsmithLimits, LinesLongerThan4095CharactersAreReadInPieces) {
  write_bytes(dir.file("game.exe"), large_code_image().build());
  const std::string entry = "  0001:00000010 first";
  auto padded = [](std::string line, size_t length) {
    line.resize(length, ' ');
    return line + "\n";
  };
  const struct {
    std::string what;
    std::string map;
    int code;
    std::string out;
  } map_cases[] = {
      {"a header line of 10000 characters", std::string(10000, 'h') + "\n" + entry + "\n", 0,
       one_export_lines("Used 64 bytes in the export section; 448 remain free.") +
           "Written 1 names into .DEF file.\n"},
      {"an entry line of 4094 characters, then a bad line", padded(entry, 4094) + "x\n", 1,
       "Export entry 1 (line 2) does not start with 4-digit segment number!\n"},
      {"an entry line of 4095 characters, then a bad line", padded(entry, 4095) + "x\n", 1,
       "Export entry 1 (line 3) does not start with 4-digit segment number!\n"},
      {"an entry line whose name runs past 4095 characters", entry + std::string(5000, 'n') + "\n", 1,
       "Export entry 1 (line 2) does not start with 4-digit segment number!\n"},
      {"an entry line whose 4096th character starts another entry",
       padded(entry, 4095).substr(0, 4095) + "0001:00000020 second\n", 0,
       "Got 2 entries from .MAP file.\n"
       "Export section '.edata' located at RAW 00000800h.\n"
       "Created 2 function export names in .DLL.\n"
       "Used 81 bytes in the export section; 431 remain free.\n"
       "Written 2 names into .DEF file.\n"},
  };
  for (const auto& c : map_cases) {
    SCOPED_TRACE(c.what);
    write_text(dir.file("game.map"), c.map);
    const RunResult r = run({"game.exe"});
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_EQ(r.out, c.out);
    fs::remove(dir.path() / "game.dll");
    fs::remove(dir.path() / "game.def");
  }

  write_text(dir.file("game.map"), entry + "\n");
  const std::string comment = "; a comment";
  const struct {
    std::string what;
    std::string rmap;
    std::string message;
  } rmap_cases[] = {
      {"a comment of 4094 characters, then a bad line", padded(comment, 4094) + "x\n",
       "Relocation entry 0 (line 2) does not start with 4-digit segment number!\n"},
      {"a comment of 4095 characters, then a bad line", padded(comment, 4095) + "x\n",
       "Relocation entry 0 (line 3) does not start with 4-digit segment number!\n"},
      {"a comment of 5000 characters", comment + std::string(5000, 'c') + "\n",
       "Relocation entry 0 (line 2) does not start with 4-digit segment number!\n"},
      {"a type name of 300 characters", "  0001:00000010 HIGHLOW" + std::string(293, 'W') + "\n",
       "Error reading relocation entry 0 (line 1)!\n"},
  };
  for (const auto& c : rmap_cases) {
    SCOPED_TRACE(c.what);
    write_text(dir.file("game.rmap"), c.rmap);
    const RunResult r = run({"-r", "game.rmap", "game.exe"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, one_export_lines("Used 64 bytes in the export section; 448 remain free.") + c.message);
    EXPECT_FALSE(exists("game.dll"));
  }
}

// Symbol names are held to 255 characters and exported names to 254; the
// characters beyond are dropped, so names that differ only there collide.
TEST_F(DirsmithLimits, NamesAreCutAt255And254Characters) {
  const std::string name255(255, 'a');
  const std::string name256 = name255 + "b";
  write_text(dir.file("names.map"), "  0001:00000010 " + name255 + "\n  0001:00000020 " + name256 + "x\n");
  auto exports = std::make_unique<dirsmith::ExportSlots>();
  const auto read = capture_output([&] { return dirsmith::read_map(dir.file("names.map").c_str(), *exports, 1); });
  EXPECT_EQ(read.out, "Got 2 entries from .MAP file.\n");
  const int32_t count = read.result;
  ASSERT_EQ(count, 2);
  EXPECT_EQ((*exports)[0]->srcname, name255);
  EXPECT_EQ((*exports)[1]->srcname, name255);
  dirsmith::export_fill_dstnames(*exports, count, "my_");
  EXPECT_EQ((*exports)[0]->dstname, "my_" + std::string(251, 'a'));

  // Through the program the two names are one: a duplicate.
  write_bytes(dir.file("game.exe"), large_code_image().build());
  fs::copy_file(dir.file("names.map"), dir.file("game.map"));
  RunResult r = run({"game.exe"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "Got 2 entries from .MAP file.\nEntry \"" + std::string(254, 'a') + "\" duplicates. Aborting.\n");

  // A name of 255 characters is exported as its first 254.
  write_text(dir.file("game.map"), "  0001:00000010 " + name255 + "\n");
  r = run({"game.exe"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, one_export_lines("Used 313 bytes in the export section; 199 remain free.") +
                       "Written 1 names into .DEF file.\n");
  EXPECT_EQ(read_text(dir.file("game.def")),
            "LIBRARY     game.dll\n\nEXPORTS\n    " + std::string(254, 'a') + " ; RVA=0x00001010\n");

  // A module name has no limit of its own.
  r = run({"-n", std::string(1000, 'm'), "game.exe"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, one_export_lines("Used 1313 bytes in the export section; 223 remain free.") +
                       "Written 1 names into .DEF file.\n");
}

#ifndef _WIN32
// File names of 255 characters are the longest a folder holds: they are
// read and written like any other; one of 256 cannot be opened.
TEST_F(DirsmithLimits, FileNamesOf255CharactersWorkAnd256AreRefused) {
  const std::string body(251, 'g');
  write_bytes(dir.file(body + ".exe"), large_code_image().build());
  write_text(dir.file(body + ".map"), "  0001:00000010 first\n");
  RunResult r = run({body + ".exe"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, one_export_lines("Used 312 bytes in the export section; 712 remain free.") +
                       "Written 1 names into .DEF file.\n");
  EXPECT_TRUE(exists(body + ".dll"));
  EXPECT_TRUE(exists(body + ".def"));

  const std::string too_long(256, 'g');
  r = run({too_long});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Can't open '" + too_long + "' for reading!\n");
}
#endif

// The file image length is a signed 32-bit count: an input of 2 GiB or
// more is refused before anything is read. The files are sparse, so they
// take no disk space.
TEST_F(DirsmithLimits, InputsOf2GiBOrMoreAreRefused) {
  for (const uint64_t length : {uint64_t{1} << 31, (uint64_t{1} << 32) + 0x400}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> head = large_code_image().build();
    write_bytes(dir.file("huge.exe"), head);
    fs::resize_file(dir.path() / "huge.exe", length);
    write_text(dir.file("huge.map"), "  0001:00000010 first\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"huge.exe"}, {"-x", "huge.exe"}}) {
      const RunResult r = run(args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "Read error in 'huge.exe'.\n");
      EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(exists("huge.dll"));
  }
}

}  // namespace
