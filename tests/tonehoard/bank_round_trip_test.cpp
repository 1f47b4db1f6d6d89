// Banks of every shape the packer makes unpack and pack back to the same
// bytes, through the program, in both forms of the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bank_files.h"
#include "run_program.h"
#include "test_files.h"
#include "wav_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::read_text;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;
using tonehoard_testing::files_in;
using tonehoard_testing::padded_to_16;
using tonehoard_testing::wav_file;

struct SourceFile {
  std::string path;  // below src/; names equal ignoring case go in other folders, for Windows
  Bytes bytes;
};

// One bank to pack: the files to create and the list that names them by their paths below src/,
// with an sfxid after each. A file may be listed several times, which makes several records over
// the same bytes.
struct Shape {
  std::string what;
  std::vector<SourceFile> files;
  std::string list;  // below its header line
};

// Runs the real program inside a temporary folder of its own for each test. Paths given to the
// program are relative to that folder, so the messages it prints can be compared as fixed text.
class BankRoundTrip : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(TONEHOARD_EXE, args, dir.path());
  }

  void make_sources(const Shape& shape) {
    // Clears what an earlier shape left, since one test packs many shapes in the same folder.
    std::filesystem::remove_all(dir.path() / "src");
    for (const SourceFile& f : shape.files) {
      const auto path = dir.path() / "src" / f.path;
      std::filesystem::create_directories(path.parent_path());
      write_bytes(path, f.bytes);
    }
    // Needed for a shape without files, where the loop above creates no folder and the list would
    // have nowhere to go.
    std::filesystem::create_directories(dir.path() / "src");
    write_text(dir.path() / "src" / "list.txt", "header\n" + shape.list);
  }

  // Packs the shape into bank/game.dat; returns the bank.
  Bytes pack(const Shape& shape) {
    make_sources(shape);
    // Also removes bank/game, the default folder of an earlier unpacking, so that no old sample
    // can stand in for one that was not written.
    std::filesystem::remove_all(dir.path() / "bank");
    std::filesystem::create_directories(dir.path() / "bank");
    const RunResult r = run({"-o", "bank/game.dat", "src/list.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_bytes(dir.path() / "bank" / "game.dat");
  }

  // Unpacks bank/game.dat with `args`, packs the list `list` again, and
  // checks that the two banks are the same.
  void unpack_and_pack_again(const Bytes& bank, const std::vector<std::string>& args, const std::string& list) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Unpacking DAT file \"bank/game.dat\".\n");
    EXPECT_EQ(r.err, "");
    const RunResult again = run({"-o", "again.dat", list});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Saving DAT file \"again.dat\".\n");
    // Comparing whole banks also covers record order, sharing and stored names: a sample unpacked
    // as 2/boom.wav must go back in as plain boom.wav.
    EXPECT_EQ(read_bytes(dir.path() / "again.dat"), bank);
  }

  TempDir dir;
};

Bytes wav(uint32_t frames, uint8_t fill) { return wav_file(frames, fill); }

std::vector<Shape> shapes() {
  // Several shapes aim at clashes between output paths. Names cut at 17 characters all become
  // "abcdefghijklmnopq" with different bytes; game.txt is also the name of the list being written;
  // and samples called "2" and "3" compete with the subfolders that the three x.wav need. An sfxid
  // is stored in one byte, so -1 comes back from the bank as 255 and 256 as 0, and packing those
  // again must give the same byte.
  std::vector<Shape> all = {
      {"empty bank", {}, ""},
      {"one sample", {{"boom.wav", wav(50, 1)}}, "boom.wav 3\n"},
      {"shared samples", {{"boom.wav", wav(50, 1)}, {"click.wav", wav(4, 2)}},
       "boom.wav 1\nclick.wav 2\nboom.wav 3\nclick.wav 4\nboom.wav 5\n"},
      {"the same name with other bytes",
       {{"a/boom.wav", wav(50, 1)}, {"b/boom.wav", wav(50, 2)}, {"c/boom.wav", wav(7, 3)}},
       "a/boom.wav 1\nb/boom.wav 2\nc/boom.wav 3\na/boom.wav 4\nb/boom.wav 5\n"},
      {"names equal ignoring case",
       {{"Boom.wav", wav(5, 1)}, {"x/boom.wav", wav(6, 2)}, {"y/BOOM.WAV", wav(7, 3)}},
       "Boom.wav 1\nx/boom.wav 2\ny/BOOM.WAV 3\n"},
      {"names cut at 17 characters",
       {{"abcdefghijklmnopqrst.wav", wav(5, 1)}, {"abcdefghijklmnopqXYZ.wav", wav(6, 2)},
        {"abcdefghijklmnopq", wav(7, 3)}},
       "abcdefghijklmnopqrst.wav 1\nabcdefghijklmnopqXYZ.wav 2\nabcdefghijklmnopq 3\n"},
      {"a sample named like the list", {{"game.txt", wav(5, 1)}, {"x/GAME.TXT", wav(6, 2)}},
       "game.txt 1\nx/GAME.TXT 2\n"},
      {"samples named like the subfolders",
       {{"a/x.wav", wav(5, 1)}, {"b/x.wav", wav(6, 2)}, {"c/x.wav", wav(7, 3)}, {"2", wav(8, 4)},
        {"3", wav(9, 5)}},
       "a/x.wav 1\n2 2\nb/x.wav 3\n3 4\nc/x.wav 5\n"},
      {"sfxid 0, negative and at the 32-bit limits", {{"boom.wav", wav(5, 1)}},
       "boom.wav 0\nboom.wav -1\nboom.wav 2147483647\nboom.wav -2147483648\nboom.wav 256\nboom.wav 255\n"
       "boom.wav 99999999999\n"},
      {"the 24-byte silent cut and a longer one",
       {{"pad.wav", wav_file(4, 0x70, 24)}, {"long.wav", wav_file(9, 0x30, 40)}}, "pad.wav 1\nlong.wav 2\n"},
  };
#ifndef _WIN32
  // The ANSI file names of the Windows build depend on its code page.
  const std::string e_acute = "\xC3\xA9";
  // Nine two-byte characters make 18 bytes, so the cut at 17 leaves the first byte of the ninth.
  // Both files end up with that same broken name and must still be kept apart.
  std::string utf8;
  for (int i = 0; i < 9; ++i) utf8 += e_acute;
  all.push_back({"a name cut inside a UTF-8 character", {{utf8 + ".wav", wav(5, 1)}, {utf8, wav(6, 2)}},
                 utf8 + ".wav 1\n" + utf8 + " 2\n"});
#endif
  // The path depends on i % 7 and i % 13, so it repeats after 7 * 13 = 91 entries: 91 files are
  // made and the last 29 entries name earlier ones again. Each of the 13 file names occurs in
  // seven folders with different bytes, so unpacking needs numbered subfolders as well as sharing.
  Shape many{"many records", {}, ""};
  for (int i = 0; i < 120; ++i) {
    const std::string path = "f" + std::to_string(i % 7) + "/s" + std::to_string(i % 13) + ".wav";
    if (i < 91) many.files.push_back({path, wav(static_cast<uint32_t>(3 + i % 5), static_cast<uint8_t>(i))});
    many.list += path + " " + std::to_string(i) + "\n";
  }
  all.push_back(many);
  return all;
}

TEST_F(BankRoundTrip, EveryShapeOfBankPacksBackByteForByte) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    const Bytes bank = pack(shape);
    unpack_and_pack_again(bank, {"-x", "bank/game.dat"}, "bank/game/game.txt");
    // The -o form names the list, and the samples go beside it; neither out nor out/deep exists
    // yet.
    unpack_and_pack_again(bank, {"--extract", "-o", "out/deep/game.txt", "bank/game.dat"}, "out/deep/game.txt");
    // pack clears src and bank but not this folder, so it is removed here before the next shape.
    std::filesystem::remove_all(dir.path() / "out");
  }
}

TEST_F(BankRoundTrip, TheListNamesEveryRecordAndTheFilesHoldTheStoredBytes) {
  const Bytes boom = wav(5, 1), quiet = wav(6, 2), loud = wav(7, 3);
  // Four records but three samples: the last entry names Boom.wav again, so the output below has
  // three sample lines, while the list has four entries, the last with sfxid 255 for -1.
  const Bytes bank =
      pack({"", {{"Boom.wav", boom}, {"x/boom.wav", quiet}, {"y/BOOM.WAV", loud}},
            "Boom.wav 1\nx/boom.wav 2\ny/BOOM.WAV 3\nBoom.wav -1\n"});
  const RunResult r = run({"-x", "-v", "bank/game.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "\nTonehoard - WAV to DAT sound bank creator (tonehoard) 1.0.0.2\n"
            "  Created by the Tabulon authors; MIT License\n"
            "----------------------------------------\n"
            "Unpacking DAT file \"bank/game.dat\".\n"
            "Writing sound sample \"bank/game/Boom.wav\".\n"
            "Writing sound sample \"bank/game/2/boom.wav\".\n"
            "Writing sound sample \"bank/game/3/BOOM.WAV\".\n"
            "Writing sound list \"bank/game/game.txt\".\n");
  EXPECT_EQ(read_text(dir.path() / "bank/game/game.txt"),
            "Sound list unpacked from bank/game.dat by tonehoard\n"
            "Boom.wav 1\n2/boom.wav 2\n3/BOOM.WAV 3\nBoom.wav 255\n");
  // The files hold the samples as stored, padding to 16 bytes included, not the shorter sources.
  EXPECT_EQ(read_bytes(dir.path() / "bank/game/Boom.wav"), padded_to_16(boom));
  EXPECT_EQ(read_bytes(dir.path() / "bank/game/2/boom.wav"), padded_to_16(quiet));
  EXPECT_EQ(read_bytes(dir.path() / "bank/game/3/BOOM.WAV"), padded_to_16(loud));
  EXPECT_EQ(files_in(dir.path() / "bank/game"), (std::vector<std::string>{"2", "3", "Boom.wav", "game.txt"}));
}

TEST_F(BankRoundTrip, TheDefaultFolderIsNamedAfterTheBank) {
  const Shape shape{"", {{"boom.wav", wav(5, 1)}}, "boom.wav 1\n"};
  const Bytes bank = pack(shape);
  // The folder is the bank's name without its last extension, so x.y.dat gives x.y. Where nothing
  // can be taken off, as with noext or .dat, the folder gets ".d" added, because the bank file
  // itself already holds the plain name. The list inside goes without that ".d".
  const std::pair<std::string, std::string> cases[] = {
      {"bank/game.dat", "bank/game/game.txt"},
      {"bank/noext", "bank/noext.d/noext.txt"},
      {"bank/x.y.dat", "bank/x.y/x.y.txt"},
      {"bank/.dat", "bank/.dat.d/.dat.txt"},
      {"game.dat", "game/game.txt"},
  };
  for (const auto& [name, list] : cases) {
    write_bytes(dir.path() / name, bank);
    const RunResult r = run({"-x", name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Unpacking DAT file \"" + name + "\".\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / list)) << list;
  }
}

TEST_F(BankRoundTrip, AnExistingFolderIsUsedAsItIsAndItsOtherFilesAreLeftAlone) {
  const Bytes bank = pack({"", {{"boom.wav", wav(5, 1)}}, "boom.wav 1\n"});
  // Subfolder 2 exists on disk but the bank has no use for it. Clashes are settled among the
  // bank's own names, so the older boom.wav is replaced rather than avoided by moving the new one
  // into 2.
  std::filesystem::create_directories(dir.path() / "bank/game/2");
  write_text(dir.path() / "bank/game/notes.txt", "mine");
  write_text(dir.path() / "bank/game/boom.wav", "older");
  write_text(dir.path() / "bank/game/game.txt", "older list");
  const RunResult r = run({"-x", "bank/game.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(dir.path() / "bank/game/notes.txt"), "mine");
  EXPECT_EQ(read_bytes(dir.path() / "bank/game/boom.wav"), padded_to_16(wav(5, 1)));
  EXPECT_EQ(files_in(dir.path() / "bank/game"), (std::vector<std::string>{"2", "boom.wav", "game.txt", "notes.txt"}));
}

TEST_F(BankRoundTrip, ListingShowsEveryRecordInAlignedColumns) {
  pack({"", {{"boom.wav", wav(50, 1)}, {"click.wav", wav(4, 2)}},
        "boom.wav 3\nclick.wav 256\nboom.wav -1\n"});
  // The option may stand before or after the bank, and -v adds nothing to a listing, not even the
  // banner it prints when unpacking.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-l", "bank/game.dat"},
                                                                 {"bank/game.dat", "--list", "-v"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The shares column gives the earlier record whose bytes are used again: record 3 points to
    // record 1. Shared bytes count once in the total, 96 + 48 = 144. The sfxid 256 shows as 0 and
    // -1 as 255.
    EXPECT_EQ(r.out,
              "record sfxid     offset       size shares name\n"
              "     1     3          0         96      - boom.wav\n"
              "     2     0         96         48      - click.wav\n"
              "     3   255          0         96      1 boom.wav\n"
              "3 records, 2 samples, 144 bytes of sample data\n");
  }
  // Listing must leave the disk alone, so the folder that -x would create is absent.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bank/game"));
}

}  // namespace
