// tonehoard at and beyond its limits: the RIFF size cap, samples of 2 GiB
// and more, long lines and names, and banks on a disk that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bank_files.h"
#include "run_program.h"
#include "test_files.h"
#include "wav_builder.h"

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::le32;
using testing_support::read_bytes;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;
using tonehoard_testing::decode_bank;
using tonehoard_testing::Record;
using tonehoard_testing::riff_file;
using tonehoard_testing::wav_file;

using Names = std::vector<std::string>;

#ifndef _WIN32
// A perror line; the tests that use it name POSIX files and errors.
std::string system_error(const std::string& name, int error) { return name + ": " + std::strerror(error) + "\n"; }
#endif

class TonehoardLimits : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(TONEHOARD_EXE, args, dir.path());
  }

  // A sample whose RIFF size field is `declared` in a file of `length`
  // bytes. Only the header is written; the rest is a hole in a sparse
  // file, so even files of gigabytes cost no disk space.
  void sparse_sample(const std::string& name, uint32_t declared, uint64_t length) {
    write_bytes(dir.file(name), riff_file(declared, {'W', 'A', 'V', 'E'}));
    fs::resize_file(dir.path() / name, length);
  }

  Names files() const {
    Names names;
    for (const auto& item : fs::directory_iterator(dir.path())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

// The last `count` bytes of a file, without reading the rest.
Bytes tail_of(const fs::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  Bytes tail(count);
  in.seekg(size - static_cast<std::streamoff>(count));
  in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(count));
  return tail;
}

// A size field of exactly 0x8000000 with the file to match is the largest
// sample taken; one more in the size field is refused, whatever the length.
TEST_F(TonehoardLimits, SamplesUpTo128MiBAreTaken) {
  sparse_sample("big.wav", 0x8000000, 0x8000000 + 8);
  write_text(dir.file("list.txt"), "sounds\nbig.wav 5\n");
  RunResult r = run({"-o", "bank.dat", "list.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saving DAT file \"bank.dat\".\n");
  EXPECT_EQ(r.err, "");
  // The sample padded to 16, record 0 and record 1, the trailer.
  const uint64_t data_size = 0x8000010;
  EXPECT_EQ(fs::file_size(dir.path() / "bank.dat"), data_size + 64 + 238);
  const Bytes tail = tail_of(dir.path() / "bank.dat", 64 + 238);
  EXPECT_EQ(le32(tail, 26), data_size + 64);      // record 0: data and directory
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tail[32])), "big.wav");
  EXPECT_EQ(le32(tail, 32 + 18), 0u);             // record 1: offset
  EXPECT_EQ(le32(tail, 32 + 26), data_size);      // record 1: size
  EXPECT_EQ(tail[32 + 30], 5);
  EXPECT_EQ(le32(tail, tail.size() - 4), data_size + 64);
  fs::remove(dir.path() / "bank.dat");

  sparse_sample("big.wav", 0x8000001, 0x8000001 + 8);
  r = run({"-o", "bank.dat", "list.txt"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "big.wav: The RIFF/WAV file header informs of too large file size\n");
  EXPECT_EQ(files(), (Names{"big.wav", "list.txt"}));
}

// A sample file may be far longer than its RIFF data: the excess is cut,
// and its length is counted in 64 bits, past what 32 bits hold.
TEST_F(TonehoardLimits, SampleFilesOf2GiBAndMoreAreCutToTheirData) {
  const struct {
    uint64_t length;
    std::string warning;
  } cases[] = {
      {uint64_t{1} << 31, "big.wav: Sample has 2147483632 excessive bytes and will be truncated.\n"},
      {(uint64_t{1} << 32) + 0x20, "big.wav: Sample has 4294967312 excessive bytes and will be truncated.\n"},
  };
  write_text(dir.file("list.txt"), "sounds\nbig.wav 1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    sparse_sample("big.wav", 0x10, c.length);
    const RunResult r = run({"-o", "bank.dat", "list.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.warning + "Saving DAT file \"bank.dat\".\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(decode_bank(read_bytes(dir.file("bank.dat"))), (std::vector<Record>{{"big.wav", 0, 32, 1}}));
  }
}

// The sound list has no line length limit: a line is one line however long.
TEST_F(TonehoardLimits, SoundListLinesHaveNoLengthLimit) {
  write_bytes(dir.file("a.wav"), wav_file(4, 0x10));
  write_bytes(dir.file("b.wav"), wav_file(4, 0x20));
  const std::string list = std::string(10000, 'h') + " 0001:00000000 a.wav 9\n" +  // the ignored first line
                           "a.wav 1 " + std::string(10000, 'x') + "\n" +           // a long field after the id
                           std::string(5000, ' ') + "b.wav 2\n";                    // long leading blanks
  write_text(dir.file("list.txt"), list);
  const RunResult r = run({"-v", "-o", "bank.dat", "list.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "a.wav sfxid=1\n\nb.wav sfxid=2\n\n"
            "\nTonehoard - WAV to DAT sound bank creator (tonehoard) 1.0.0.2\n"
            "  Created by the Tabulon authors; MIT License\n"
            "----------------------------------------\n"
            "Loading sound sample \"a.wav\".\n"
            "Loading sound sample \"b.wav\".\n"
            "Saving DAT file \"bank.dat\".\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(decode_bank(read_bytes(dir.file("bank.dat"))),
            (std::vector<Record>{{"a.wav", 0, 48, 1}, {"b.wav", 48, 48, 2}}));
}

#ifndef _WIN32
// File names of 255 characters are the longest a folder holds: samples and
// banks of that name are read and written; a name of 256 cannot be opened.
TEST_F(TonehoardLimits, FileNamesOf255CharactersWorkAnd256AreRefused) {
  const std::string sample = std::string(251, 's') + ".wav";
  const std::string bank = std::string(251, 'b') + ".dat";
  write_bytes(dir.file(sample), wav_file(4));
  write_text(dir.file("list.txt"), "sounds\n" + sample + " 3\n");
  RunResult r = run({"-o", bank, "list.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(decode_bank(read_bytes(dir.file(bank))), (std::vector<Record>{{std::string(17, 's'), 0, 48, 3}}));

  const std::string too_long = std::string(252, 's') + ".wav";
  write_text(dir.file("list.txt"), "sounds\n" + too_long + " 3\n");
  r = run({"-o", "other.dat", "list.txt"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, system_error(too_long, ENAMETOOLONG));
  EXPECT_FALSE(fs::exists(dir.path() / "other.dat"));

  write_text(dir.file("list.txt"), "sounds\n" + sample + " 3\n");
  const std::string long_bank = std::string(252, 'b') + ".dat";
  r = run({"-o", long_bank, "list.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "Saving DAT file \"" + long_bank + "\".\n");
  EXPECT_EQ(r.err, system_error(long_bank, ENAMETOOLONG));
}

TEST_F(TonehoardLimits, ABankOnTheFullDeviceFailsWithCode8) {
  write_bytes(dir.file("a.wav"), wav_file(4));
  write_text(dir.file("list.txt"), "sounds\na.wav 1\n");
  const RunResult r = run({"-o", "/dev/full", "list.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "Saving DAT file \"/dev/full\".\n");
  EXPECT_EQ(r.err, system_error("/dev/full", ENOSPC));
}
#endif

#ifdef __linux__
// A bank in a folder whose file system is full (a small tmpfs, filled up;
// mounting needs root): the temporary file gets created but its bytes do
// not fit. The run fails with code 8, nothing is left behind, and an older
// bank of that name stays byte for byte.
TEST_F(TonehoardLimits, ABankInAFullFolderLeavesNothingBehind) {
  const fs::path full = dir.path() / "full";
  fs::create_directory(full);
  if (mount("tabulon-test", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "needs a size-limited tmpfs mount (Linux, root)";
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{full};

  const Bytes old_bank = Bytes(300, 0x0B);
  write_bytes(full / "old.dat", old_bank);
  {
    std::ofstream filler(full / "filler", std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  Names before;
  for (const auto& item : fs::directory_iterator(full)) before.push_back(item.path().filename().string());
  std::sort(before.begin(), before.end());

  write_bytes(dir.file("a.wav"), wav_file(3000));
  write_text(dir.file("list.txt"), "sounds\na.wav 1\n");
  for (const std::string target : {"full/new.dat", "full/old.dat"}) {
    SCOPED_TRACE(target);
    const RunResult r = run({"-o", target, "list.txt"});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "Saving DAT file \"" + target + "\".\n");
    EXPECT_EQ(r.err, system_error(target, ENOSPC));
    Names after;
    for (const auto& item : fs::directory_iterator(full)) after.push_back(item.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_bytes(full / "old.dat"), old_bank);
  }
}
#endif

}  // namespace
