// Damaged, unusual and hostile banks through the program: the exact
// message, the exit code and every file left afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bank_builder.h"
#include "bank_files.h"
#include "run_program.h"
#include "test_files.h"
#include "wav_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::put_le32;
using testing_support::read_bytes;
using testing_support::read_text;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;
using tonehoard_testing::build_bank;
using tonehoard_testing::tree_of;
using tonehoard_testing::padded_to_16;
using tonehoard_testing::RawRecord;
using tonehoard_testing::riff_file;
using tonehoard_testing::trailer_of;
using tonehoard_testing::wav_file;

// The 5 data bytes take a pad byte after the 44-byte header, so the file has 50 bytes and declares
// 42 (50 less the first 8). The other 14 bytes up to 64 are zero filler, which later cases rely
// on.
const Bytes A = padded_to_16(wav_file(5, 1));  // 64 bytes
// A different length and fill value keep these bytes apart from those of A, so the two are not
// taken for duplicates.
const Bytes B = padded_to_16(wav_file(6, 2));  // 64 bytes

// Joins the parts in order without adding padding, so the offset of a part is the sum of the
// lengths before it. Record offsets in the cases below are worked out that way.
Bytes join(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The packer's bank of a.wav and b.wav: 128 bytes of samples, the
// directory at 128 (96 bytes), the trailer at 224.
Bytes good_bank() { return build_bank(join({A, B}), {{"a.wav", 0, 64, 1}, {"b.wav", 64, 64, 2}}); }

// Builds the expected line from the test process's own strerror, so it matches the platform's
// wording.
std::string system_error(const std::string& name, int error) {
  return name + ": " + std::strerror(error) + "\n";
}

// The folder starts out empty, so a test can compare its whole tree and catch any file the program
// should not have made.
class DamagedBanks : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(TONEHOARD_EXE, args, dir.path());
  }
  TempDir dir;
};

// One bank the program must refuse. The message leaves out the leading "x.dat: " and the newline,
// which the loop adds.
struct Fault {
  std::string what;
  // A function, so that a case can patch a fresh good_bank() in place without affecting the
  // others.
  std::function<Bytes()> bank;
  std::string message;
};

TEST_F(DamagedBanks, FaultsEndWithCode4AndOneLineAndWriteNothing) {
  // The patches use fixed positions. The footer starts at trailer + 162, with the directory's
  // offset at +16 and its size at +20. The trailer table starts at trailer + 18 and repeats them:
  // offset at +32, size at +40, offset again at +44. Record 0 keeps the directory's end at +26.
  // The trailer has 238 bytes, so in a file of 462 it starts at 224 and in one of 300 at 62. A
  // case changes just what it needs, so that the earlier checks still pass and the intended one
  // answers.
  const Fault faults[] = {
      {"empty file", [] { return Bytes{}; }, "is too short for a sound bank (0 bytes; a bank has at least 270)"},
      {"one byte short", [] { return Bytes(269, 0); },
       "is too short for a sound bank (269 bytes; a bank has at least 270)"},
      {"trailer pointer", [] { Bytes b = good_bank(); put_le32(b, b.size() - 4, 240); return b; },
       "the last four bytes point at a trailer at 240, but the trailer of a file of 462 bytes starts at 224"},
      {"zeros", [] { return Bytes(300, 0); },
       "the last four bytes point at a trailer at 0, but the trailer of a file of 300 bytes starts at 62"},
      {"footer's directory offset",
       [] { Bytes b = good_bank(); put_le32(b, trailer_of(b) + 162 + 16, 96); return b; },
       "the footer's directory (offset 96, 96 bytes) does not end where the trailer starts (224)"},
      {"footer's sum wraps at 32 bits",
       [] {
         // In 32 bits 0xFFFFFFF0 + 240 wraps to 224, exactly where the trailer starts, so a sum
         // kept in 32 bits would accept this directory. The wrapping sample record further down
         // works alike: 0xFFFFFFF0 + 0x20 becomes 16, well inside 128 bytes of samples. Both need
         // a wider sum or a subtraction.
         Bytes b = good_bank();
         put_le32(b, trailer_of(b) + 162 + 16, 0xFFFFFFF0u);
         put_le32(b, trailer_of(b) + 162 + 20, 224 + 0x10);
         return b;
       },
       "the footer's directory (offset 4294967280, 240 bytes) does not end where the trailer starts (224)"},
      {"directory of half a record",
       [] {
         // 144 + 80 is still 224, so the directory ends in the right place and the size alone is
         // wrong: 80 bytes are two and a half records.
         Bytes b = good_bank();
         put_le32(b, trailer_of(b) + 162 + 16, 144);
         put_le32(b, trailer_of(b) + 162 + 20, 80);
         return b;
       },
       "the directory's size 80 is not a whole number of 32-byte records, record 0 included"},
      {"no size record",
       [] {
         // 224 + 0 passes the end check as well, and 0 is a multiple of 32. It must still be
         // refused, because record 0 has to be there even in an empty bank.
         Bytes b = good_bank();
         put_le32(b, trailer_of(b) + 162 + 16, 224);
         put_le32(b, trailer_of(b) + 162 + 20, 0);
         return b;
       },
       "the directory's size 0 is not a whole number of 32-byte records, record 0 included"},
      {"trailer table's offset", [] { Bytes b = good_bank(); put_le32(b, trailer_of(b) + 18 + 32, 0); return b; },
       "the trailer table's directory (offset 0 and 128, 96 bytes) disagrees with the footer's (offset 128, 96 "
       "bytes)"},
      {"trailer table's second offset",
       [] { Bytes b = good_bank(); put_le32(b, trailer_of(b) + 18 + 44, 5); return b; },
       "the trailer table's directory (offset 128 and 5, 96 bytes) disagrees with the footer's (offset 128, 96 "
       "bytes)"},
      {"trailer table's size", [] { Bytes b = good_bank(); put_le32(b, trailer_of(b) + 18 + 40, 64); return b; },
       "the trailer table's directory (offset 128 and 128, 64 bytes) disagrees with the footer's (offset 128, 96 "
       "bytes)"},
      {"record 0's size", [] { Bytes b = good_bank(); put_le32(b, 128 + 26, 128); return b; },
       "record 0 gives 128 as the end of the directory, which ends at 224"},
      {"a record beyond the samples",
       [] { return build_bank(join({A, B}), {{"a.wav", 0, 64, 1}, {"b.wav", 64, 65, 2}}); },
       "record 2 (offset 64, 65 bytes) reaches beyond the sample data, which ends at 128"},
      {"a record whose end wraps at 32 bits",
       [] { return build_bank(join({A, B}), {{"a.wav", 0, 64, 1}, {"b.wav", 0xFFFFFFF0u, 0x20, 2}}); },
       "record 2 (offset 4294967280, 32 bytes) reaches beyond the sample data, which ends at 128"},
      {"a record of the directory's size", [] { return build_bank(Bytes{}, {{"a.wav", 0, 64, 1}}); },
       "record 1 (offset 0, 64 bytes) reaches beyond the sample data, which ends at 0"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    write_bytes(dir.path() / "x.dat", f.bank());
    // Both modes must refuse the bank in the same words, so listing cannot be more lenient than
    // unpacking.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-x", "x.dat"}, {"-l", "x.dat"}}) {
      const RunResult r = run(args);
      EXPECT_EQ(r.exit_code, 4);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "x.dat: " + f.message + "\n");
      // The bank is checked in full before anything is written: -x must not even leave an empty
      // folder x/ behind.
      EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"x.dat"}));
    }
  }
}

TEST_F(DamagedBanks, BanksThatCannotBeReadEndWithCode3) {
  // A folder stands in for a bank that exists but cannot be read. Exit code 3 keeps such system
  // errors apart from code 4, which means the bank was read and found to be damaged.
  std::filesystem::create_directory(dir.path() / "folder.dat");
  const std::pair<std::string, std::string> cases[] = {
      {"none.dat", system_error("none.dat", ENOENT)},
      {"folder.dat", system_error("folder.dat", EISDIR)},
  };
  for (const auto& [name, err] : cases) {
    for (const char* mode : {"-x", "-l"}) {
      const RunResult r = run({mode, name});
      EXPECT_EQ(r.exit_code, 3) << name;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, err);
    }
  }
  EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"folder.dat/"}));
}

// A bank that is accepted although packing its unpacked files would not give the same bytes back.
// Its warnings go to standard output and the run still succeeds.
struct Unusual {
  std::string what;
  std::function<Bytes()> bank;
  std::vector<std::string> warnings;  // after "x.dat: "
  std::vector<std::string> files;     // in x/, the list x.txt among them
  std::string list;                   // below its header line
};

// Most kinds of oddity give one line naming the first record concerned, however many records share
// it. Unsafe names differ: each gets its own line, since the reader needs to know every
// substitute.
TEST_F(DamagedBanks, WhatCannotPackBackTheSameIsWarnedAboutOncePerKind) {
  const Unusual cases[] = {
      {"bytes that are not RIFF",
       [] {
         // Samples start at 0, 16 and 80. Both t.txt and u are not RIFF, but just the first is
         // named. Record 4 has no bytes: it starts where u does, yet counts neither as sharing nor
         // as overlapping, and it is still unpacked.
         return build_bank(join({Bytes(16, 'x'), A, Bytes(32, 'y')}),
                           {{"t.txt", 0, 16, 1}, {"a.wav", 16, 64, 2}, {"u", 80, 32, 3}, {"e", 80, 0, 4}});
       },
       {"record 1: its bytes are not a RIFF file; packing again refuses it"},
       {"a.wav", "e", "t.txt", "u", "x.txt"},
       "t.txt 1\na.wav 2\nu 3\ne 4\n"},
      {"RIFF sizes that do not account for the bytes",
       [] {
         // A RIFF file accounts for its declared size plus 8. The first is right with 8 + 8 = 16,
         // so the warning names record 2, which claims 108 bytes but stores 64. The last two claim
         // less than they store: 12 of 32 bytes and 28 of 29.
         return build_bank(join({padded_to_16(riff_file(8, Bytes(8, 1))), riff_file(100, Bytes(56, 0)),
                                 riff_file(4, Bytes(24, 0)), riff_file(20, Bytes(21, 0))}),
                           {{"ok.wav", 0, 16, 1}, {"big.wav", 16, 64, 2}, {"cut.wav", 80, 32, 3}, {"odd.wav", 112, 29, 4}});
       },
       {"record 2: its RIFF header declares 100 bytes, which does not account for the 64 bytes stored; packing "
        "again refuses or cuts it"},
       {"big.wav", "cut.wav", "odd.wav", "ok.wav", "x.txt"},
       "ok.wav 1\nbig.wav 2\ncut.wav 3\nodd.wav 4\n"},
      {"padding that is not zero",
       [] {
         Bytes a = A;
         // A declares 42 bytes, so bytes 50 to 63 are filler. It passes as padding while it is
         // zero; one other value at the end makes the stored bytes more than the header explains.
         a.back() = 0x55;
         return build_bank(a, {{"a.wav", 0, 64, 1}});
       },
       {"record 1: its RIFF header declares 42 bytes, which does not account for the 64 bytes stored; packing "
        "again refuses or cuts it"},
       {"a.wav", "x.txt"},
       "a.wav 1\n"},
      {"records that partly overlap",
       [] { return build_bank(join({A, B}), {{"a.wav", 0, 64, 1}, {"b.wav", 32, 64, 2}, {"c.wav", 64, 64, 3}}); },
       {"record 1: its bytes partly overlap those of record 2; each is unpacked whole",
        "record 2: its bytes are not a RIFF file; packing again refuses it"},
       {"a.wav", "b.wav", "c.wav", "x.txt"},
       "a.wav 1\nb.wav 2\nc.wav 3\n"},
      {"bytes no record points to",
       [] { return build_bank(join({A, Bytes(16, 0), B, Bytes(32, 0)}), {{"a.wav", 0, 64, 1}, {"b.wav", 80, 64, 2}}); },
       {"48 bytes of sample data, the first at offset 64, belong to no record; packing again leaves them out"},
       {"a.wav", "b.wav", "x.txt"},
       "a.wav 1\nb.wav 2\n"},
      {"samples out of directory order",
       [] { return build_bank(join({A, B}), {{"b.wav", 64, 64, 1}, {"a.wav", 0, 64, 2}}); },
       {"record 2: its bytes lie before those of an earlier record; packing again stores them in directory order"},
       {"a.wav", "b.wav", "x.txt"},
       "b.wav 1\na.wav 2\n"},
      {"a name of 18 bytes without its NUL",
       [] { return build_bank(A, {{"abcdefghijklmnopqr", 0, 64, 1}}); },
       {"record 1: its name fills all 18 bytes without a NUL; packing again keeps its first 17"},
       {"abcdefghijklmnopq", "x.txt"},
       "abcdefghijklmnopq 1\n"},
      {"bytes after a name's NUL",
       [] { return build_bank(join({A, B}), {{"a.wav", 0, 64, 1}, {std::string("b.wav\0X", 7), 64, 64, 2}}); },
       {"record 2: reserved bytes are not zero; packing again writes zeros"},
       {"a.wav", "b.wav", "x.txt"},
       "a.wav 1\nb.wav 2\n"},
      {"a record's zero fields",
       [] {
         // The two values after the id are fields the packer writes as zero. Record 1 sets the
         // second of them and record 2 the first, and one line for record 1 covers both.
         return build_bank(join({A, B}), {{"a.wav", 0, 64, 1, 0, 7}, {"b.wav", 64, 64, 2, 1}});
       },
       {"record 1: reserved bytes are not zero; packing again writes zeros"},
       {"a.wav", "b.wav", "x.txt"},
       "a.wav 1\nb.wav 2\n"},
      {"record 0's name and offset",
       [] {
         Bytes b = good_bank();
         // Record 0 starts at 128, right after the samples. Its name and the offset at +18 are not
         // needed to read the bank, so other values there give a warning and not a refusal.
         b[128] = 'n';
         put_le32(b, 128 + 18, 4);
         return b;
       },
       {"record 0: reserved bytes are not zero; packing again writes zeros"},
       {"a.wav", "b.wav", "x.txt"},
       "a.wav 1\nb.wav 2\n"},
      {"trailer filler",
       [] {
         Bytes b = good_bank();
         // Touches the start of the trailer table and the start of the footer but leaves the
         // directory fields in both alone, so the bank still passes its checks.
         b[trailer_of(b) + 18] = 0;
         put_le32(b, trailer_of(b) + 162, 9);
         return b;
       },
       {"the trailer holds filler other than the packer's; packing again writes its own"},
       {"a.wav", "b.wav", "x.txt"},
       "a.wav 1\nb.wav 2\n"},
      {"records sharing bytes under different names",
       [] { return build_bank(A, {{"a.wav", 0, 64, 1}, {"b.wav", 0, 64, 2}, {"a.wav", 0, 64, 3}, {"B.WAV", 0, 64, 4}}); },
       {"record 2: shares its bytes with record 1 under another name; each name gets its own file"},
       {"2/", "2/B.WAV", "a.wav", "b.wav", "x.txt"},
       "a.wav 1\nb.wav 2\na.wav 3\n2/B.WAV 4\n"},
      {"the same bytes stored twice under one name",
       [] { return build_bank(join({A, B, A}), {{"a.wav", 0, 64, 1}, {"a.wav", 64, 64, 2}, {"a.wav", 128, 64, 3}}); },
       {"record 3: holds the same bytes under the same name as record 1; packing again stores them once"},
       {"2/", "2/a.wav", "3/", "3/a.wav", "a.wav", "x.txt"},
       "a.wav 1\n2/a.wav 2\n3/a.wav 3\n"},
      {"every kind at once, one line each",
       [] {
         // The samples fill 96 bytes: n has 0 to 15, m has 16 to 31, and records 3 and 4 share 64
         // to 79. That leaves 32 bytes from offset 32 and 16 from offset 80, the 48 in the
         // warning. Both unsafe names turn into a_b, so the second gets the suffix ~2.
         Bytes b = build_bank(join({Bytes(16, 'x'), Bytes(16, 'y'), A}),
                              {{"n", 0, 16, 1}, {"m", 16, 16, 2}, {"a b", 64, 16, 3}, {"a\tb", 64, 16, 4}});
         // This byte lies before the table, in a part of the trailer that is also compared with
         // the packer's filler.
         b[trailer_of(b)] = 2;
         return b;
       },
       {"the trailer holds filler other than the packer's; packing again writes its own",
        "48 bytes of sample data, the first at offset 32, belong to no record; packing again leaves them out",
        "record 4: shares its bytes with record 3 under another name; each name gets its own file",
        "record 3: the name a\\x20b is not a safe file name; unpacked as a_b",
        "record 4: the name a\\x09b is not a safe file name; unpacked as a_b~2",
        "record 1: its bytes are not a RIFF file; packing again refuses it"},
       {"a_b", "a_b~2", "m", "n", "x.txt"},
       "n 1\nm 2\na_b 3\na_b~2 4\n"},
  };
  for (const Unusual& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder from the case before would otherwise add its files to the tree compared below.
    std::filesystem::remove_all(dir.path() / "x");
    const Bytes bank = c.bank();
    write_bytes(dir.path() / "x.dat", bank);
    const RunResult r = run({"-x", "x.dat"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = "Unpacking DAT file \"x.dat\".\n";
    // The order counts too: whole-bank warnings come first, and the lines for single records
    // follow.
    for (const std::string& w : c.warnings) out += "x.dat: " + w + "\n";
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    // Different bytes under a name already used go into a numbered folder, where the number counts
    // files of that name and is not the record's number. Record 4, B.WAV, is the second file of
    // its name when case is ignored, so it becomes 2/B.WAV. A record with the same name and the
    // same bytes as an earlier one needs no new file.
    EXPECT_EQ(tree_of(dir.path() / "x"), c.files);
    // The list names files relative to its own folder, so entries such as 2/a.wav can be packed
    // again as they stand.
    EXPECT_EQ(read_text(dir.path() / "x/x.txt"), "Sound list unpacked from x.dat by tonehoard\n" + c.list);
    // -l reads the same bank without a word of warning.
    const RunResult listed = run({"-l", "x.dat"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out.find("warning"), std::string::npos);
  }
}

TEST_F(DamagedBanks, UnsafeNamesAreNeverPathsAndGetSubstitutes) {
  // Covers separators, a drive colon, device names with and without an extension, a space, a
  // control character, an empty name, a parent folder and a trailing dot. The rules are the same
  // on each platform, so a bank unpacks to the same names on Windows and elsewhere.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"../x", ".._x"},   {"/etc/x", "_etc_x"}, {"C:x", "C_x"},   {"CON", "_CON"},  {"nul.wav", "_nul.wav"},
      {"a b", "a_b"},     {"a\nb", "a_b~2"},    {"", "_"},        {"..", "__"},     {"x.", "x_"},
      {"a\\b", "a_b~3"},  {"a_b~2", "a_b~2"},
  };
  // "a_b~2" is a record's own name, so the substitutes pass it by.
  std::vector<RawRecord> records;
  Bytes data;
  for (size_t i = 0; i < names.size(); ++i) {
    // The offset is the length of the data so far, so the record must be added before its sample.
    // The fill value differs per record, which keeps the bytes apart and avoids warnings about
    // sharing. The fixed 64 is the padded length of a sample with 5 data bytes.
    records.push_back({names[i].first, static_cast<uint32_t>(data.size()), 64, static_cast<uint8_t>(i)});
    const Bytes sample = padded_to_16(wav_file(5, static_cast<uint8_t>(i)));
    data.insert(data.end(), sample.begin(), sample.end());
  }
  write_bytes(dir.path() / "x.dat", build_bank(data, records));
  // With -x the output option names the list file, and the samples are unpacked into the same
  // folder.
  const RunResult r = run({"-x", "-o", "out/x.txt", "x.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Names are escaped in messages so that a bank cannot put control characters on the console: a
  // space shows as \x20, a newline as \x0A, a backslash is doubled and an empty name appears as
  // two quotes. Three names turn into a_b. The first gets it plain, the second skips ~2 because
  // record 12 owns that name and takes ~3, and the third takes ~4. Record 12 keeps its name and
  // gets no line.
  EXPECT_EQ(r.out,
            "Unpacking DAT file \"x.dat\".\n"
            "x.dat: record 1: the name ../x is not a safe file name; unpacked as .._x\n"
            "x.dat: record 2: the name /etc/x is not a safe file name; unpacked as _etc_x\n"
            "x.dat: record 3: the name C:x is not a safe file name; unpacked as C_x\n"
            "x.dat: record 4: the name CON is not a safe file name; unpacked as _CON\n"
            "x.dat: record 5: the name nul.wav is not a safe file name; unpacked as _nul.wav\n"
            "x.dat: record 6: the name a\\x20b is not a safe file name; unpacked as a_b\n"
            "x.dat: record 7: the name a\\x0Ab is not a safe file name; unpacked as a_b~3\n"
            "x.dat: record 8: the name \"\" is not a safe file name; unpacked as _\n"
            "x.dat: record 9: the name .. is not a safe file name; unpacked as __\n"
            "x.dat: record 10: the name x. is not a safe file name; unpacked as x_\n"
            "x.dat: record 11: the name a\\\\b is not a safe file name; unpacked as a_b~4\n");
  EXPECT_EQ(tree_of(dir.path() / "out"),
            (std::vector<std::string>{".._x", "C_x", "_", "_CON", "__", "_etc_x", "_nul.wav", "a_b", "a_b~2",
                                      "a_b~3", "a_b~4", "x.txt", "x_"}));
  // If ../x had been used as a path, its file would lie beside out/ and raise this count.
  EXPECT_EQ(tree_of(dir.path()).size(), 15u);  // x.dat, out/ and the 13 above: nothing outside
  // Packing the list again gives the bank back but for those names.
  const RunResult again = run({"-o", "again.dat", "out/x.txt"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  const RunResult listed = run({"-l", "again.dat"});
  // Skips the heading line and compares the 47 characters of the first row: record 1 with id 0,
  // offset 0 and size 64, now under its substitute name. If nothing was printed, find gives npos,
  // adding 1 wraps it to 0, and the comparison fails without an exception.
  EXPECT_EQ(listed.out.substr(listed.out.find("\n") + 1, 47), "     1     0          0         64      - .._x\n");
}

}  // namespace
