/*
 * Runs the tonehoard program as a command and compares its exit code, standard output, standard
 * error and the files left behind with exact expectations. The fixture gives each test its own
 * folder with two samples; a test writes a sound list beside them, runs the program from that
 * folder and reads back the bank, if there should be one. Expected text is put together from
 * shared message constants, so new wording in the program has to be matched there. Several tests
 * start from an older bank and check that a failed run leaves it as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bank_files.h"
#include "run_program.h"
#include "test_files.h"
#include "wav_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;
using tonehoard_testing::decode_bank;
using tonehoard_testing::padded_to_16;
using tonehoard_testing::Record;
using tonehoard_testing::wav_file;

// Output is compared whole, so the leading newline and the spacing count. The program prints this
// before the usage screen and, in a verbose run, between the echoed list entries and the first
// loading line.
const std::string BANNER =
    "\nTonehoard - WAV to DAT sound bank creator (tonehoard) 1.0.0.2\n"
    "  Created by the Tabulon authors; MIT License\n"
    "----------------------------------------\n";
// Expected right after BANNER on standard output, while the reason for the refusal goes to
// standard error.
const std::string USAGE =
    "usage:\n"
    "    tonehoard [options] <filename>\n"
    "where <filename> should be the input sounds list file, and [options] are:\n"
    "    -v,--verbose             Verbose console output mode\n"
    "    -o<file>,--output<file>  Output sound bank file name\n";
const std::string BAD_NAME = "Incorrectly specified input file name.\n";
// Comes after a system_error line when the list cannot be read, so that failure gives two lines on
// standard error.
const std::string NO_LIST = "Couldn't load a list of input samples.\n";

// The text comes from strerror in the test process, so the expectation follows the platform's own
// wording. The name must be spelled as the program prints it: a sample listed as missing.wav is
// reported as snd/missing.wav.
std::string system_error(const std::string& name, int error) {
  return name + ": " + std::strerror(error) + "\n";
}

// A working folder with a sound list in snd/ and its samples.
class CommandLine : public testing::Test {
 protected:
  // Runs again for each test on a new fixture object, so banks and lists from one test cannot
  // reach the next.
  void SetUp() override {
    std::filesystem::create_directory(dir.path() / "snd");
    write_bytes(dir.file("snd/boom.wav"), boom);
    write_bytes(dir.file("snd/click.wav"), click);
  }

  // The first line of the text is a header that the program skips; entries start on the second. A
  // second call with the same name replaces the list, which lets one test run several lists in
  // turn.
  void list(const std::string& text, const std::string& name = "snd/fx.txt") {
    write_text(dir.file(name), text);
  }

  RunResult run(const std::vector<std::string>& args) {
    // The temporary folder is the working folder, so relative names in arguments and messages stay
    // short and do not depend on where the folder was made.
    return testing_support::run_program(TONEHOARD_EXE, args, dir.path());
  }

  Bytes bank(const std::string& name) { return read_bytes(dir.file(name)); }

  TempDir dir;
  const Bytes boom = wav_file(50, 0x40);  // 94 bytes, 96 when padded
  const Bytes click = wav_file(4, 0x70);  // 48 bytes
};

TEST_F(CommandLine, RejectedCommandLinesShowTheUsageScreen) {
  list("header\nboom.wav 1\n");
  list("header only\n", "snd/empty.txt");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // A refused second name shows that arguments are handled in turn: the list has already been read
  // and its entry echoed when more.txt stops the run. The -v at the end still takes effect,
  // because the option parser handles options before plain names wherever they stand.
  const Case cases[] = {
      {{}, BANNER + USAGE, BAD_NAME},
      {{""}, BANNER + USAGE, BAD_NAME},
      {{"-o", "x.dat"}, BANNER + USAGE, BAD_NAME},
      // The first argument is read as the list before the second is refused.
      {{"-v", "snd/fx.txt", "more.txt"}, "boom.wav sfxid=1\n\n" + BANNER + USAGE, BAD_NAME},
      {{"snd/fx.txt", "more.txt", "-v"}, "boom.wav sfxid=1\n\n" + BANNER + USAGE, BAD_NAME},
      // No entries and no -o: no first sample to name the bank after.
      {{"snd/empty.txt"}, BANNER + USAGE, BAD_NAME},
      {{"none.txt"}, BANNER + USAGE, system_error("none.txt", ENOENT) + NO_LIST},
#ifndef _WIN32
      // A folder opens but cannot be read: a read error, not an empty list.
      {{"snd"}, BANNER + USAGE, system_error("snd", EISDIR) + NO_LIST},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 11);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Neither the name given with -o nor the one derived from the first sample, boom.wav, may appear
  // after a refusal.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "boom.dat"));
}

TEST_F(CommandLine, OptionParserDiagnosticsComeFirst) {
  list("header\nboom.wav 1\n");
  const std::vector<std::vector<std::string>> cases = {
      {"-q", "snd/fx.txt"}, {"snd/fx.txt", "-o"}, {"--output"}, {"--bogus", "snd/fx.txt"}};
#ifdef __GLIBC__
  // The getopt of glibc starts its messages with the program's name as it was invoked, so the
  // expected text starts with the full TONEHOARD_EXE. The diagnostics stand in the same order as
  // the cases and are matched by index.
  const std::string exe = TONEHOARD_EXE;
  const std::vector<std::string> diagnostics = {
      exe + ": invalid option -- 'q'\n", exe + ": option requires an argument -- 'o'\n",
      exe + ": option '--output' requires an argument\n", exe + ": unrecognized option '--bogus'\n"};
#endif
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i]));
    const RunResult r = run(cases[i]);
    EXPECT_EQ(r.exit_code, 11);
    EXPECT_EQ(r.out, BANNER + USAGE);  // the list is not read: no entry lines
#ifdef __GLIBC__
    EXPECT_EQ(r.err, diagnostics[i]);
#else
    // Other C libraries word these messages differently, so here it is enough that something was
    // reported.
    EXPECT_FALSE(r.err.empty());
#endif
  }
}

// The default name drops the text after the last dot and adds .dat: x.y.wav gives x.y.dat, and
// noext, having no dot, gives noext.dat. The folder of the list is not part of it, so the bank
// lands beside snd/ and not inside it.
TEST_F(CommandLine, BankIsNamedAfterTheFirstSampleInTheWorkingFolder) {
  write_bytes(dir.file("snd/x.y.wav"), boom);
  write_bytes(dir.file("snd/noext"), click);
  const std::pair<const char*, const char*> cases[] = {
      {"header\nx.y.wav 3\nboom.wav\n", "x.y.dat"},
      {"header\nnoext 3\n", "noext.dat"},
  };
  for (const auto& [text, bank_name] : cases) {
    list(text);
    const RunResult r = run({"snd/fx.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Saving DAT file \"") + bank_name + "\".\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / bank_name)) << bank_name;
  }
}

TEST_F(CommandLine, WritesTheBankByteForByte) {
  // The ids test the narrowing to one byte: 256 is stored as 0 and -1 as 255. Naming boom.wav
  // twice tests that a repeated file is stored once.
  list("header\nboom.wav 1\nclick.wav 256\nboom.wav -1\n");
  const RunResult r = run({"-o", "out.dat", "snd/fx.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saving DAT file \"out.dat\".\n");
  EXPECT_EQ(r.err, "");
  const Bytes b = bank("out.dat");
  // boom stored once and shared by its second entry; click after it.
  Bytes expected_data = padded_to_16(boom);
  expected_data.insert(expected_data.end(), click.begin(), click.end());
  // Sample data takes 96 + 48 bytes. The directory has four records of 32 bytes, one more than the
  // entries because record 0 describes the directory itself, and the trailer takes 238, which
  // makes 510.
  ASSERT_EQ(b.size(), 96u + 48u + 4 * 32 + 238);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 144), expected_data);
  // Fields are name, offset, size and id. The third record points back to offset 0 instead of to a
  // second copy, and the size is the padded 96, not the 94 bytes of the file.
  EXPECT_EQ(decode_bank(b), (std::vector<Record>{
                                {"boom.wav", 0, 96, 1}, {"click.wav", 96, 48, 0}, {"boom.wav", 0, 96, 255}}));
}

TEST_F(CommandLine, VerboseOutputComesInRunOrder) {
  list("header\nboom.wav 3\nclick.wav 4\n");
  // Entry lines come before the banner because the list is read while the arguments are still
  // being handled; loading and saving start after that.
  const std::string expected = "boom.wav sfxid=3\n\nclick.wav sfxid=4\n\n" + BANNER +
                               "Loading sound sample \"snd/boom.wav\".\n"
                               "Loading sound sample \"snd/click.wav\".\n"
                               "Saving DAT file \"bank.dat\".\n";
  // Twice is the same as once; options may follow the list name.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v", "-obank.dat", "snd/fx.txt"}, {"snd/fx.txt", "--verbose", "-v", "--output", "bank.dat"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CommandLine, LaterOutputOptionWinsAndLongNamesMayBeAbbreviated) {
  list("header\nboom.wav 3\n");
  // The parser accepts a long option cut short as long as it fits one option, so --out means
  // --output and --verb means --verbose. The second output name replaces the first, and first.dat
  // is never created.
  const RunResult r = run({"-o", "first.dat", "--out=second.dat", "--verb", "snd/fx.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "boom.wav sfxid=3\n\n" + BANNER +
                       "Loading sound sample \"snd/boom.wav\".\n"
                       "Saving DAT file \"second.dat\".\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "first.dat"));
  // One padded sample of 96 bytes, two directory records (record 0 and boom.wav) and the trailer:
  // 398 bytes.
  EXPECT_EQ(bank("second.dat").size(), 96u + 64 + 238);
}

TEST_F(CommandLine, EmptyListWithAnOutputNameWritesAnEmptyBank) {
  // The header has no newline, so the end of the file must also end the line. Without -o such a
  // list is refused, because there is no first sample to take the bank's name from.
  list("header only");
  const RunResult r = run({"-o", "e.dat", "snd/fx.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saving DAT file \"e.dat\".\n");
  // The smallest bank there is: record 0 with 32 bytes and the trailer with 238.
  EXPECT_EQ(bank("e.dat").size(), 270u);
}

TEST_F(CommandLine, ExcessBytesAreWarnedAboutOnStandardOutput) {
  // The last argument adds 25 bytes that the program does not keep. It reports 33, that is 25 and
  // 8 more, and stores the plain 48-byte sample. The run still succeeds, so the warning belongs on
  // standard output and standard error stays empty.
  write_bytes(dir.file("snd/long.wav"), wav_file(4, 0x70, 25));
  list("header\nlong.wav 1\n");
  const RunResult r = run({"-o", "b.dat", "snd/fx.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "snd/long.wav: Sample has 33 excessive bytes and will be truncated.\n"
                   "Saving DAT file \"b.dat\".\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(decode_bank(bank("b.dat")), (std::vector<Record>{{"long.wav", 0, 48, 1}}));
}

TEST_F(CommandLine, FirstSampleThatFailsEndsTheRunWithoutABank) {
  // Eight bytes are enough for a RIFF header, but the tag is RIFX, so the file is refused for its
  // content and not because it is missing.
  write_bytes(dir.file("snd/text.wav"), Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0});
  const std::pair<const char*, std::string> cases[] = {
      {"missing.wav", system_error("snd/missing.wav", ENOENT)},
      {"text.wav", "snd/text.wav: Not a RIFF/WAV file\n"},
  };
  for (const auto& [name, err] : cases) {
    // The bad entry stands between two good ones. The list is read in full first, so all three
    // entries are echoed, but loading stops at the second.
    list(std::string("header\nboom.wav\n") + name + "\nclick.wav\n");
    const RunResult r = run({"-v", "-o", "b.dat", "snd/fx.txt"});
    EXPECT_EQ(r.exit_code, 2);
    // The sample after the failing one is not loaded.
    EXPECT_EQ(r.out, std::string("boom.wav sfxid=0\n\n") + name + " sfxid=0\n\nclick.wav sfxid=0\n\n" +
                         BANNER + "Loading sound sample \"snd/boom.wav\".\n" +
                         "Loading sound sample \"snd/" + name + "\".\n");
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.dat"));
  }
}

// The samples go into the bank as they load: a failure at the k-th entry,
// after files named twice and a warning, leaves the older bank byte for
// byte and no temporary file; the same list without it writes the bank.
TEST_F(CommandLine, FailureAfterSamplesWereStreamedLeavesTheOlderBank) {
  write_bytes(dir.file("snd/warn.wav"), wav_file(4, 0x10, 30));
  // Longer than the 654 bytes of the bank written later, so leftover bytes from the old file would
  // show up in the second half of the test.
  const Bytes older(4000, 0x5A);
  write_bytes(dir.file("b.dat"), older);
  const std::string entries = "header\nboom.wav 1\nwarn.wav 2\nclick.wav 3\nboom.wav 4\nwarn.wav 5\n";
  list(entries + "missing.wav 6\nclick.wav 7\n");
  RunResult r = run({"-o", "b.dat", "snd/fx.txt"});
  const std::string warning = "snd/warn.wav: Sample has 38 excessive bytes and will be truncated.\n";
  EXPECT_EQ(r.exit_code, 2);
  // The warning appears twice because it is given per entry, even though the second warn.wav adds
  // no bytes to the bank. No saving line follows, since the run ends at missing.wav.
  EXPECT_EQ(r.out, warning + warning);
  EXPECT_EQ(r.err, system_error("snd/missing.wav", ENOENT));
  EXPECT_EQ(bank("b.dat"), older);
  // Compares the whole folder, so a temporary file under whatever name makes this fail.
  EXPECT_EQ(tonehoard_testing::files_in(dir.path()), (std::vector<std::string>{"b.dat", "snd"}));

  list(entries + "click.wav 7\n");
  r = run({"-o", "b.dat", "snd/fx.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, warning + warning + "Saving DAT file \"b.dat\".\n");
  EXPECT_EQ(r.err, "");
  // Repeated entries reuse earlier offsets: both boom.wav records point to 0, both warn.wav to 96
  // and both click.wav to 144. Only the ids differ, so seven is the last id while three samples
  // are stored.
  EXPECT_EQ(decode_bank(bank("b.dat")), (std::vector<Record>{{"boom.wav", 0, 96, 1},
                                                            {"warn.wav", 96, 48, 2},
                                                            {"click.wav", 144, 48, 3},
                                                            {"boom.wav", 0, 96, 4},
                                                            {"warn.wav", 96, 48, 5},
                                                            {"click.wav", 144, 48, 7}}));
  EXPECT_EQ(tonehoard_testing::files_in(dir.path()), (std::vector<std::string>{"b.dat", "snd"}));
}

// The saving line is printed before the file is opened, so it appears on standard output even
// though the folder missing/ does not exist and no bank results.
TEST_F(CommandLine, BankThatCannotBeCreatedEndsWithCode8) {
  list("header\nboom.wav\n");
  const RunResult r = run({"-o", "missing/b.dat", "snd/fx.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "Saving DAT file \"missing/b.dat\".\n");
  EXPECT_EQ(r.err, system_error("missing/b.dat", ENOENT));
}

#ifndef _WIN32
// The shell sets a file-size limit (and ignores the signal that goes with it),
// so the bank's write fails part-way; the older bank must survive whole.
TEST_F(CommandLine, FailedWriteKeepsTheOlderBank) {
  std::string text = "header\n";
  // Each file takes 6044 bytes, 6048 when padded, and has its own name and fill value so that none
  // is a duplicate. Together they come to 36288 bytes. The limit of 20 blocks is 10240 bytes with
  // blocks of 512, or 20480 with blocks of 1024, so the write goes over it either way.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "big" + std::to_string(i) + ".wav";
    write_bytes(dir.file("snd/" + name), wav_file(6000, static_cast<uint8_t>(i)));
    text += name + "\n";
  }
  list(text);
  const Bytes older(1000, 0x55);
  write_bytes(dir.file("b.dat"), older);
  // The first argument after the script becomes $0 and the rest become $@, so exec starts the
  // program with its normal arguments in place of the shell. Both the limit and the ignored signal
  // carry over through exec; without the trap the signal would kill the program before it could
  // see EFBIG and clean up.
  const RunResult r = testing_support::run_program(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 20 && exec \"$0\" \"$@\"", TONEHOARD_EXE, "-o", "b.dat", "snd/fx.txt"},
      dir.path());
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "Saving DAT file \"b.dat\".\n");
  EXPECT_EQ(r.err, system_error("b.dat", EFBIG));
  EXPECT_EQ(bank("b.dat"), older);
  EXPECT_EQ(tonehoard_testing::files_in(dir.path()), (std::vector<std::string>{"b.dat", "snd"}));
}
#endif

TEST_F(CommandLine, BankModesRefuseWhatTheyCannotUse) {
  // The bank a.dat does not exist, yet the messages are about the options: the command line is
  // judged before a file is opened, and the exit code is 11, not the one for an unreadable bank. A
  // name ending in a slash cannot serve as the output, because -x needs a file name for its list.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-l"}, BAD_NAME},
      {{"-x", ""}, BAD_NAME},
      {{"-x", "a.dat", "b.dat"}, BAD_NAME},
      {{"--list", "-o", "x.txt", "a.dat"}, "The output option cannot be used with -l.\n"},
      {{"-l", "-x", "a.dat"}, "Only one of -l and -x may be given.\n"},
      {{"-x", "-o", "out/", "a.dat"}, "Incorrectly specified output file name.\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 11);
    EXPECT_EQ(r.out, BANNER + USAGE);
    EXPECT_EQ(r.err, err);
  }
  // Also shows that the refused -x did not create the folder out/ on its way.
  EXPECT_EQ(tonehoard_testing::files_in(dir.path()), (std::vector<std::string>{"snd"}));
}

}  // namespace
