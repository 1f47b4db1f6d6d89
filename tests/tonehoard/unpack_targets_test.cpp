// Where unpacking writes: links are never followed below the target folder,
// what stands in the way is refused before anything is written, and a write
// that fails part-way leaves no list behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bank_builder.h"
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
using tonehoard_testing::build_bank;
using tonehoard_testing::tree_of;
using tonehoard_testing::padded_to_16;
using tonehoard_testing::wav_file;

// Both samples come to 64 bytes: 44 of headers and 6 of data (five frames get a pad byte) make 50,
// rounded up to 64. The offsets 0, 64 and 128 in the bank below rest on this.
const Bytes A = padded_to_16(wav_file(5, 1));
const Bytes B = padded_to_16(wav_file(6, 2));

// Two samples named a.wav (the second goes into 2/) and one b.wav.
Bytes bank_with_a_subfolder() {
  // The third sample repeats the first, so b.wav must unpack to the bytes of A.
  Bytes data = A;
  data.insert(data.end(), B.begin(), B.end());
  data.insert(data.end(), A.begin(), A.end());
  return build_bank(data, {{"a.wav", 0, 64, 1}, {"a.wav", 64, 64, 2}, {"b.wav", 128, 64, 3}});
}

std::string system_error(const std::string& name, int error) {
  return name + ": " + std::strerror(error) + "\n";
}

// Expected on standard output even in runs that are refused, since the line comes before the
// checks on the target.
const std::string UNPACKING = "Unpacking DAT file \"x.dat\".\n";
// Paths relative to the target folder. The list is x.txt here both by default, after x.dat, and
// where a test passes that name with -o.
const std::vector<std::string> UNPACKED = {"2/", "2/a.wav", "a.wav", "b.wav", "x.txt"};

// Each test gets a new folder holding only x.dat. The program runs with that folder as its working
// directory, which is why the expected messages hold short relative names.
class UnpackTargets : public testing::Test {
 protected:
  void SetUp() override { write_bytes(dir.path() / "x.dat", bank_with_a_subfolder()); }
  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(TONEHOARD_EXE, args, dir.path());
  }
  TempDir dir;
};

TEST_F(UnpackTargets, WhatStandsInTheWayIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string what;
    std::vector<std::string> folders;  // made first, below the working folder
    std::vector<std::string> files;
    std::string err;
  };
  // Without -o, x.dat unpacks into the folder x. The later rows matter most: a.wav comes before
  // b.wav and the list in the bank, so a check made only on reaching the blocked name would leave
  // a.wav behind.
  const Case cases[] = {
      {"a file where the target folder goes", {}, {"x"}, system_error("x", ENOTDIR)},
      {"a file where a subfolder goes", {"x"}, {"x/2"}, system_error("x/2", ENOTDIR)},
      {"a folder where a sample goes", {"x/b.wav"}, {}, system_error("x/b.wav", EISDIR)},
      {"a folder where the list goes", {"x/x.txt"}, {}, system_error("x/x.txt", EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left x as a file or as a folder; remove_all clears either.
    std::filesystem::remove_all(dir.path() / "x");
    // Folders come first because a file such as x/2 needs its parent to exist.
    for (const auto& f : c.folders) std::filesystem::create_directories(dir.path() / f);
    for (const auto& f : c.files) write_text(dir.path() / f, "in the way");
    const auto before = tree_of(dir.path());
    const RunResult r = run({"-x", "x.dat"});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, UNPACKING);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree_of(dir.path()), before);
  }
}

TEST_F(UnpackTargets, NoFileOfTheRunMayReplaceTheBank) {
  std::filesystem::create_directories(dir.path() / "x");
  // The bank now sits in the target folder under the name of one of its own samples. In the first
  // case the list would land on it, in the second the sample b.wav would.
  std::filesystem::rename(dir.path() / "x.dat", dir.path() / "x/b.wav");
  const Bytes bank = read_bytes(dir.path() / "x/b.wav");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x", "-o", "x/b.wav", "x/b.wav"}, "x/b.wav: Would replace the bank that is being unpacked\n"},
      {{"-x", "-o", "x/list.txt", "x/b.wav"}, "x/b.wav: Would replace the bank that is being unpacked\n"},
  };
  for (const auto& [args, err] : cases) {
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "Unpacking DAT file \"x/b.wav\".\n");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"x/", "x/b.wav"}));
    // The tree holds only names, so the bytes are compared too, to catch a bank overwritten in
    // place.
    EXPECT_EQ(read_bytes(dir.path() / "x/b.wav"), bank);
  }
}

TEST_F(UnpackTargets, MissingFoldersAreCreatedAsMkdirPDoes) {
  // None of a, b and c exists yet, and the folder part of the -o path becomes the target.
  const RunResult r = run({"-x", "-o", "a/b/c/x.txt", "x.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tree_of(dir.path() / "a/b/c"), UNPACKED);
}

#ifndef _WIN32
TEST_F(UnpackTargets, LinksWhereFilesGoAreReplacedNotFollowed) {
  write_text(dir.path() / "outside.txt", "keep me");
  std::filesystem::create_directories(dir.path() / "x");
  // The link text is resolved from x, so it leads to outside.txt beside that folder. The link for
  // a.wav dangles, which covers a target that can't be opened at all.
  std::filesystem::create_symlink("../outside.txt", dir.path() / "x/b.wav");
  std::filesystem::create_symlink("../outside.txt", dir.path() / "x/x.txt");
  std::filesystem::create_symlink("/nowhere/at/all", dir.path() / "x/a.wav");
  const RunResult r = run({"-x", "x.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, UNPACKING);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_text(dir.path() / "outside.txt"), "keep me");
  // tree_of shows a link as "name -> target", so plain names here prove that the links themselves
  // were replaced.
  EXPECT_EQ(tree_of(dir.path() / "x"), UNPACKED);
  EXPECT_EQ(read_bytes(dir.path() / "x/b.wav"), A);
}

TEST_F(UnpackTargets, ALinkWhereASubfolderGoesIsRefusedBeforeAnythingIsWritten) {
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_directories(dir.path() / "x");
  std::filesystem::create_symlink("../elsewhere", dir.path() / "x/2");
  const RunResult r = run({"-x", "x.dat"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, UNPACKING);
  // The link leads to a real folder, yet it is reported as not being one. Following it would put
  // the second a.wav into elsewhere, which must stay empty.
  EXPECT_EQ(r.err, system_error("x/2", ENOTDIR));
  EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"elsewhere/", "x.dat", "x/", "x/2 -> ../elsewhere"}));
}

// The counterpart of the test above: a link is accepted as the target folder itself, and only what
// lies below it is held to the stricter rule.
TEST_F(UnpackTargets, TheTargetFolderMayBeALink) {
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_symlink("real", dir.path() / "linked");
  const RunResult r = run({"-x", "-o", "linked/x.txt", "x.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tree_of(dir.path() / "real"), UNPACKED);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "linked"));
}

TEST_F(UnpackTargets, AFailedWriteLeavesNoListAndNoPartialFile) {
  // Under a file-size limit of 10 KiB (20 blocks) a sample of 1 KiB is
  // written, one of 20 KiB is not, and the list is never written.
  const Bytes small = padded_to_16(wav_file(1000, 1)), big = padded_to_16(wav_file(20000, 2));
  Bytes data = small;
  data.insert(data.end(), big.begin(), big.end());
  const auto size = static_cast<uint32_t>(small.size());
  // Written by the test process, outside the limit, so the bank may itself be larger than 10 KiB;
  // the limited program only reads it.
  write_bytes(dir.path() / "x.dat", build_bank(data, {{"one.wav", 0, size, 1},
                                                      {"two.wav", size, static_cast<uint32_t>(big.size()), 2}}));
  // Exceeding the limit normally kills a process with SIGXFSZ. The empty trap ignores the signal,
  // and an ignored signal stays ignored across exec, so the write fails with EFBIG instead. The
  // argument after the script becomes $0, here the program to run, and the rest become "$@".
  const RunResult r = testing_support::run_program(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 20 && exec \"$0\" \"$@\"", TONEHOARD_EXE, "-x", "x.dat"},
      dir.path());
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, UNPACKING);
  EXPECT_EQ(r.err, system_error("x/two.wav", EFBIG));
  // Neither a cut-off two.wav nor x.txt may remain, while the sample finished before the failure
  // stays.
  EXPECT_EQ(tree_of(dir.path() / "x"), (std::vector<std::string>{"one.wav"}));
  EXPECT_EQ(read_bytes(dir.path() / "x/one.wav"), small);
}
#endif

}  // namespace
