/*
 * Runs create_def on a hand-built PE description and compares the .DEF file and the printed
 * messages with exact texts. The fixture sets up five section slots and a scratch directory;
 * add_export appends entries to the list, and write sends that list to one fixed path and keeps
 * the printed text in out. Entries therefore have to be added before write, and out holds the text
 * of the latest write. The tests go through both line formats, a list longer than the writer's
 * buffer, empty lists and failures.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "capture_output.h"
#include "def_file.h"
#include "list_text.h"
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

class DefFile : public testing::Test {
 protected:
  void SetUp() override {
    dirsmith::verbose = 0;
    // Segment numbers count from 1 and index the slots directly. Slot 0 has a far-off address, so
    // a lookup that is off by one shows up in the RVA. Segment 1 with offset 0x10 has to give
    // 0x1000 + 0x10 = 0x00001010.
    const uint32_t rvas[] = {0x0F000000, 0x1000, 0x3000, 0x5000, 0x7000};
    for (int slot = 0; slot < 5; ++slot) {
      peinfo->sections[slot] = std::make_unique<PeSectionInfo>();
      peinfo->sections[slot]->rva = rvas[slot];
    }
    peinfo->sections_count = 4;
    peinfo->image_base = 0x10000000;  // never part of a .DEF address
  }
  void TearDown() override { dirsmith::verbose = 0; }

  void add_export(uint16_t segment, uint32_t offset, const char* dstname) {
    // The old count picks the slot and the raised count then covers it, so entries follow one
    // another without gaps.
    ExportEntry* entry = dirsmith::new_export_entry(peinfo->exports, peinfo->exports_count++);
    entry->segment = segment;
    entry->offset = offset;
    dirsmith::set_export_names(peinfo->exports, *entry, "ignored", dstname);
  }

  dirsmith::Status write(int mslib, const char* fname_out = "out/game.dll") {
    const auto written =
        capture_output([&] { return dirsmith::create_def(def_name().c_str(), fname_out, *peinfo, mslib); });
    out = written.out;
    return written.result;
  }

  std::string def_name() const { return dir.file("game.def"); }

  TempDir dir;
  std::unique_ptr<PeFileInfo> peinfo = std::make_unique<PeFileInfo>();
  std::string out;
};

TEST_F(DefFile, PlainFormatPadsNamesAndNeverWritesData) {
  add_export(1, 0x10, "_Run");
  add_export(2, 0x20, "a_name_of_exactly_forty_characters_long_");
  // Raising the count alone leaves slot 2 without an entry. The writer has to step over it but
  // still counts it, so "Written 4 names" goes with three lines.
  peinfo->exports_count++;  // a slot emptied by the export section
  add_export(3, 0x30, "_table");
  EXPECT_EQ(write(0), 0);
  EXPECT_EQ(out, "Written 4 names into .DEF file.\n");
  EXPECT_EQ(read_text(def_name()),
            "LIBRARY     game.dll\n"
            "\n"
            "EXPORTS\n"
            "    _Run                                 ; RVA=0x00001010\n"
            "    a_name_of_exactly_forty_characters_long_ ; RVA=0x00003020\n"
            "    _table                               ; RVA=0x00005030\n");
}

TEST_F(DefFile, MslibFormatMarksSegmentsTwoAndThreeAsData) {
  add_export(1, 0x10, "code1");
  add_export(2, 0x20, "data2");
  add_export(3, 0x30, "data3");
  add_export(4, 0x40, "code4");
  // The section lookup reduces 0x42 to 2, which gives RVA 0x3000 + 0x50, while the DATA test
  // compares 0x42 itself with 2 and 3.
  add_export(0x42, 0x50, "masked");  // the whole segment number decides DATA
  EXPECT_EQ(write(1, "game.dll"), 0);
  EXPECT_EQ(read_text(def_name()),
            "LIBRARY     game.dll\n"
            "\n"
            "EXPORTS\n"
            "    code1 ; RVA=0x00001010\n"
            "    data2 DATA ; RVA=0x00003020\n"
            "    data3 DATA ; RVA=0x00005030\n"
            "    code4 ; RVA=0x00007040\n"
            "    masked ; RVA=0x00003050\n");
  // Only the flag 1 selects the mslib format.
  EXPECT_EQ(write(2, "game.dll"), 0);
  EXPECT_EQ(read_text(def_name()),
            "LIBRARY     game.dll\n"
            "\n"
            "EXPORTS\n"
            "    code1                                ; RVA=0x00001010\n"
            "    data2                                ; RVA=0x00003020\n"
            "    data3                                ; RVA=0x00005030\n"
            "    code4                                ; RVA=0x00007040\n"
            "    masked                               ; RVA=0x00003050\n");
}

// Longer than one piece of the writer's buffer, with names of every
// length: each line as formatted printing writes it.
TEST_F(DefFile, ALongListIsWrittenAsPrintfWouldWriteIt) {
  // Has to match the addresses of SetUp, as the expected lines are computed from it. For i = 1 the
  // entry is "BB" in segment 2 at offset 0x10, so RVA 0x00003010, with DATA in the mslib text.
  const uint32_t rvas[] = {0x0F000000, 0x1000, 0x3000, 0x5000, 0x7000};
  std::string plain = "LIBRARY     game.dll\n\nEXPORTS\n";
  std::string mslib = plain;
  for (int i = 0; i < 2000; ++i) {
    const std::string name(static_cast<size_t>(1 + i % 254), static_cast<char>('A' + i % 26));
    const auto segment = static_cast<uint16_t>(1 + i % 4);
    const uint32_t offset = 0x10u * static_cast<uint32_t>(i);
    add_export(segment, offset, name.c_str());
    const auto rva = static_cast<unsigned long>(rvas[segment] + offset);
    // The longest mslib line takes 4 + 254 + 5 + 9 + 8 + 1 = 281 characters, so snprintf cuts
    // nothing here.
    char line[400];
    std::snprintf(line, sizeof line, "    %-36s ; RVA=0x%08lX\n", name.c_str(), rva);
    plain += line;
    const char* data = segment == 2 || segment == 3 ? " DATA" : "";
    std::snprintf(line, sizeof line, "    %s%s ; RVA=0x%08lX\n", name.c_str(), data, rva);
    mslib += line;
  }
  ASSERT_EQ(write(0), 0);
  // Stops the test if the piece size grows so far that the list no longer crosses several pieces.
  ASSERT_GT(plain.size(), 2 * dirsmith::kListPiece);
  EXPECT_EQ(read_text(def_name()), plain);
  ASSERT_EQ(write(1), 0);
  EXPECT_EQ(read_text(def_name()), mslib);
}

TEST_F(DefFile, AnEmptyListStillGivesTheHeader) {
  // The path mixes both separators; the LIBRARY line has to keep what follows the last of them.
  EXPECT_EQ(write(0, "dir\\sub/lib.dll"), 0);
  EXPECT_EQ(out, "Written 0 names into .DEF file.\n");
  EXPECT_EQ(read_text(def_name()), "LIBRARY     lib.dll\n\nEXPORTS\n");
  peinfo->exports_count = -1;
  EXPECT_EQ(write(0), 0);
  EXPECT_EQ(out, "Written 0 names into .DEF file.\n");
}

TEST_F(DefFile, FailuresGiveTheirMessages) {
  add_export(1, 0x10, "_Run");
  dirsmith::verbose = 1;
  const auto uncreatable =
      capture_output([&] { return dirsmith::create_def(dir.file("missing/x.def").c_str(), "game.dll", *peinfo, 0); });
  EXPECT_EQ(uncreatable.result, -1);
  EXPECT_EQ(uncreatable.out,
            "Can't create file '" + dir.file("missing/x.def") + "'!\nCheck if you have rights to write to it.\n");
#ifndef _WIN32
  const auto full = capture_output([&] { return dirsmith::create_def("/dev/full", "game.dll", *peinfo, 0); });
  EXPECT_EQ(full.result, -5);
  EXPECT_EQ(full.out, "Write error in '/dev/full'.\n");
#endif
  // Segment 5 is one past sections_count. The earlier calls wrote to other paths, so the missing
  // file at the end shows that this failure leaves none behind.
  add_export(5, 0x20, "lost");
  EXPECT_EQ(write(0), -1);
  EXPECT_EQ(out,
            "Export entry 1 names segment 0005, but the file has only 4 sections!\n"
            "Fix the .MAP file so that every segment names a section of the PE file.\n");
  EXPECT_FALSE(fs::exists(def_name()));
}

}  // namespace
