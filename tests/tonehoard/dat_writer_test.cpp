/*
 * Saves sound banks into temporary folders and compares the files with expected bytes, directly or
 * through decode_bank. A bank holds the sample data padded to 16 bytes, then a directory of
 * 32-byte records led by record 0, then a 238-byte trailer, so expected lengths have the form data
 * + 32 * (samples + 1) + 238. The save() helper runs the whole path; planning, size computation
 * and encoding are also called directly where a test needs a chosen hash, limit or offset. Failure
 * tests check the result code, both output streams and the folder, because a failed save must keep
 * an older bank and leave no temporary file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bank_files.h"
#include "capture_output.h"
#include "dat_writer.h"
#include "test_files.h"
#include "wav_builder.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using tonehoard::SoundData;
using tonehoard_testing::decode_bank;
using tonehoard_testing::files_in;
using tonehoard_testing::padded_to_16;
using tonehoard_testing::Record;
using tonehoard_testing::wav_file;

// The range must lie inside the bank, with offset + size at most bank.size(), as the iterator
// arithmetic does no clamping.
Bytes bytes_at(const Bytes& bank, uint32_t offset, uint32_t size) {
  return Bytes(bank.begin() + offset, bank.begin() + offset + size);
}

// Pads the data before the writer sees it, so 74 bytes of input give a record size of 80. The name
// keeps its folders, because stripping them is part of what the tests check.
SoundData sample(const std::string& fname, const Bytes& data, int32_t sfxid = 0) {
  SoundData s;
  s.fname = fname;
  s.data = padded_to_16(data);
  s.sfxid = sfxid;
  return s;
}

// Each call builds its own WorkingSet and default ProgramOptions, so one save cannot pass state to
// the next through them.
int16_t save(std::vector<SoundData>& samples, const std::string& fname) {
  tonehoard::WorkingSet ws;
  tonehoard::ProgramOptions opts;
  return tonehoard::save_dat_file(ws, samples, fname, opts);
}

TEST(DatWriter, EmptyBankIs270Bytes) {
  // Starting from zeros makes the test also check every byte not set below. The 270 bytes are
  // record 0 (32) and the trailer (238), so a trailer offset is 32 higher here.
  Bytes expected(270, 0);
  expected[26] = 32;                                 // record 0: data and directory end at 32
  expected[32 + 5] = 1;                              // trailer block 1
  // The table starts at 32 + 0x12 = 50 and has nine 16-byte entries. Entry 2 begins at 50 + 2 * 16
  // = 82 and must be cleared after this fill and before its size is set.
  std::fill(expected.begin() + 50, expected.begin() + 194, 0xFF);
  std::fill(expected.begin() + 82, expected.begin() + 98, 0);
  expected[82 + 8] = 32;                             // table entry 2: offset 0, 0, size 32, offset 0
  expected[194 + 20] = 32;                           // footer word 5: directory size
  expected[266] = 32;                                // footer word 18: trailer offset
  TempDir dir;
  std::vector<SoundData> none;
  ASSERT_EQ(save(none, dir.file("e.dat")), 0);
  EXPECT_EQ(read_bytes(dir.file("e.dat")), expected);
  // Record 0 describes no sample, so decoding gives an empty list although the directory has one
  // record.
  EXPECT_EQ(decode_bank(expected), std::vector<Record>{});
}

TEST(DatWriter, StoresSamplesBackToBackThenTheDirectory) {
  const Bytes a = wav_file(30, 0x10);  // 74 bytes, padded to 80
  const Bytes b = wav_file(3, 0x20);   // 48 bytes
  std::vector<SoundData> samples = {sample("snd/a.wav", a, 1), sample("b.wav", b, 2)};
  TempDir dir;
  ASSERT_EQ(save(samples, dir.file("x.dat")), 0);
  const Bytes bank = read_bytes(dir.file("x.dat"));
  // Three records for two samples, counting record 0: 80 + 48 + 96 + 238 = 462 bytes.
  EXPECT_EQ(bank.size(), 80u + 48u + 32u * 3 + 238u);
  EXPECT_EQ(decode_bank(bank), (std::vector<Record>{{"a.wav", 0, 80, 1}, {"b.wav", 80, 48, 2}}));
  EXPECT_EQ(bytes_at(bank, 0, 80), padded_to_16(a));
  EXPECT_EQ(bytes_at(bank, 80, 48), b);
}

// Input for sample(), with the data still unpadded.
struct Sample {
  const char* fname;
  Bytes data;
  int32_t sfxid;
};

// The expected records stand in the order of the samples, one for each sample even where the bytes
// are stored once.
struct SharingCase {
  const char* what;
  std::vector<Sample> samples;
  std::vector<Record> records;
};

// Sharing repeats an offset but drops no record, so each sample keeps its own sfxid. With the five
// n.wav samples, x, y and y_last are stored at 0, 64 and 128, and records 3 and 4 point back to 64
// and 0.
TEST(DatWriter, SharesOnlySamplesOfEqualNameSizeAndBytes) {
  const Bytes x = wav_file(20, 0x10);      // 64 bytes
  const Bytes y = wav_file(20, 0x11);      // same size as x, other bytes
  // Catches a comparison that stops early. The 64 bytes need no padding, so the changed byte is
  // also the last one stored.
  const Bytes y_last = [&] { Bytes b = x; b.back() ^= 1; return b; }();  // x but its last byte
  const Bytes longer = wav_file(40, 0x10); // 84 bytes, padded to 96
  // Names are compared as the bank stores them, after the last '/' and cut to 17 characters, so
  // files with different full names can still share.
  const SharingCase cases[] = {
      {"the same file twice keeps both sfxids",
       {{"s/boom.wav", x, 1}, {"s/boom.wav", x, 2}},
       {{"boom.wav", 0, 64, 1}, {"boom.wav", 0, 64, 2}}},
      {"identical copies in different folders, names equal after cutting to 17",
       {{"one/abcdefghijklmnopq_1.wav", x, 1}, {"two/abcdefghijklmnopq_2.wav", x, 2}},
       {{"abcdefghijklmnopq", 0, 64, 1}, {"abcdefghijklmnopq", 0, 64, 2}}},
      {"same short name and size, different bytes: both kept",
       {{"one/boom.wav", x, 1}, {"two/boom.wav", y, 2}},
       {{"boom.wav", 0, 64, 1}, {"boom.wav", 64, 64, 2}}},
      {"differing only in the last byte: both kept",
       {{"one/boom.wav", x, 1}, {"two/boom.wav", y_last, 2}},
       {{"boom.wav", 0, 64, 1}, {"boom.wav", 64, 64, 2}}},
      {"same name, different length",
       {{"boom.wav", x, 1}, {"boom.wav", longer, 2}},
       {{"boom.wav", 0, 64, 1}, {"boom.wav", 64, 96, 2}}},
      {"same bytes, different names",
       {{"a.wav", x, 1}, {"b.wav", x, 2}},
       {{"a.wav", 0, 64, 1}, {"b.wav", 64, 64, 2}}},
      {"each shares with the lowest earlier record of its own bytes",
       {{"1/n.wav", x, 1}, {"2/n.wav", y, 2}, {"3/n.wav", y, 3}, {"4/n.wav", x, 4}, {"5/n.wav", y_last, 5}},
       {{"n.wav", 0, 64, 1}, {"n.wav", 64, 64, 2}, {"n.wav", 64, 64, 3}, {"n.wav", 0, 64, 4},
        {"n.wav", 128, 64, 5}}},
      {"backslashes are part of the name",
       {{"snd\\sub\\verylongname.wav", x, 1}, {"a/snd\\b.wav", x, 2}},
       {{"snd\\sub\\verylongn", 0, 64, 1}, {"snd\\b.wav", 64, 64, 2}}},
      {"a name ending in a slash is empty",
       {{"folder/", x, 1}},
       {{"", 0, 64, 1}}},
      {"empty samples of one name share, hashed and compared without any bytes",
       {{"e.wav", {}, 1}, {"e.wav", {}, 2}},
       {{"e.wav", 0, 0, 1}, {"e.wav", 0, 0, 2}}},
      {"sfxid keeps its low 8 bits",
       {{"a.wav", x, 256}, {"a.wav", x, -1}, {"a.wav", x, 0x1234}},
       {{"a.wav", 0, 64, 0}, {"a.wav", 0, 64, 255}, {"a.wav", 0, 64, 0x34}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SoundData> samples;
    for (const auto& s : c.samples) samples.push_back(sample(s.fname, s.data, s.sfxid));
    ASSERT_EQ(save(samples, dir.file("x.dat")), 0);
    const Bytes bank = read_bytes(dir.file("x.dat"));
    const auto records = decode_bank(bank);
    // A mismatch here does not end the test, so the loop below bounds its index by both lists.
    EXPECT_EQ(records, c.records);
    // Every record points at its own sample's bytes.
    for (size_t i = 0; i < records.size() && i < samples.size(); ++i) {
      EXPECT_EQ(bytes_at(bank, records[i].offset, records[i].size), samples[i].data) << "record " << i + 1;
    }
  }
}

// With every hash colliding the byte comparison alone must keep samples apart.
TEST(DatWriter, HashCollisionsAreSettledByTheBytes) {
  std::vector<SoundData> samples;
  // Only seven different contents occur among the 40 samples, all of one name and size, so nothing
  // but the bytes can tell them apart.
  for (int i = 0; i < 40; ++i) samples.push_back(sample("n.wav", wav_file(20, static_cast<uint8_t>(i % 7))));
  const auto constant = [](const uint8_t*, size_t) -> uint64_t { return 42; };
  const auto collided = tonehoard::plan_sound_bank(samples, constant);
  const auto hashed = tonehoard::plan_sound_bank(samples);
  // The first sample of each content is the one stored, hence indices 0 to 6; the other 33 refer
  // back to them.
  ASSERT_EQ(collided.stored, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(hashed.stored, collided.stored);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The directory index is one higher because of record 0. Sample 9 has content 9 % 7 = 2 and so
    // offset 128.
    EXPECT_EQ(collided.directory[i + 1].data_offset, (i % 7) * 64) << i;
    EXPECT_EQ(hashed.directory[i + 1].data_offset, (i % 7) * 64) << i;
  }
}

TEST(DatWriter, BankSizeMustStayBelow4GiB) {
  using tonehoard::compute_dat_file_size;
  using tonehoard::MAX_DAT_FILE_SIZE;
  EXPECT_EQ(compute_dat_file_size(0, 0), 270u);
  EXPECT_EQ(compute_dat_file_size(160, 3), 160u + 128u + 238u);
  // The largest bank that fits: its length and every offset in it are 32-bit.
  EXPECT_EQ(compute_dat_file_size(0xFFFFFFFFull - 270, 0), MAX_DAT_FILE_SIZE);
  // One byte more makes exactly 4 GiB, which no longer fits in 32 bits.
  EXPECT_GT(compute_dat_file_size(0xFFFFFFFFull - 269, 0), MAX_DAT_FILE_SIZE);
  // Data alone would fit with 255 bytes to spare, but 101 records take 3232 bytes and the trailer
  // 238.
  EXPECT_GT(compute_dat_file_size(0xFFFFFF00ull, 100), MAX_DAT_FILE_SIZE);
  EXPECT_GT(compute_dat_file_size(0, 0x8000000), MAX_DAT_FILE_SIZE);  // the directory alone
  // A wrapped sum would pass the limit check: this call would give 301 and the next one 239.
  EXPECT_EQ(compute_dat_file_size(UINT64_MAX, 1), UINT64_MAX);        // saturates, never wraps
  EXPECT_EQ(compute_dat_file_size(1, UINT64_MAX), UINT64_MAX);
}

// The refusal comes before anything is written: an older bank stays, and no
// temporary file is left.
TEST(DatWriter, RefusesATooLargeBankBeforeWriting) {
  TempDir dir;
  const std::string fname = dir.file("x.dat");
  write_bytes(fname, Bytes{1, 2, 3});
  std::vector<SoundData> samples = {sample("a.wav", wav_file(20))};  // 64 + 64 + 238 bytes
  // Passing the limit as an argument lets a 366-byte bank stand in for one of 4 GiB; 365 is one
  // byte too few.
  const auto refused = capture_output([&] { return tonehoard::write_dat_file(samples, fname, 365); });
  EXPECT_EQ(refused.result, tonehoard::DAT_TOO_LARGE);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            fname + ": The sound bank would take 366 bytes; a DAT file must stay below 4 GiB.\n");
  EXPECT_EQ(read_bytes(fname), (Bytes{1, 2, 3}));
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"x.dat"});
  // The limit is inclusive, so a bank of exactly that size is written.
  EXPECT_EQ(tonehoard::write_dat_file(samples, fname, 366), tonehoard::DAT_SAVED);
}

TEST(DatWriter, ReplacesAnOlderBankWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string fname = dir.file("x.dat");
  // Longer than the new bank of 366 bytes, so any leftover tail would show in the size check.
  write_bytes(fname, Bytes(5000, 0x55));
#ifndef _WIN32
  ASSERT_EQ(chmod(fname.c_str(), 0640), 0);
#endif
  std::vector<SoundData> samples = {sample("a.wav", wav_file(20))};
  ASSERT_EQ(save(samples, fname), 0);
  EXPECT_EQ(read_bytes(fname).size(), 64u + 64u + 238u);
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"x.dat"});
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(fname.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced bank keeps its permissions
#endif
}

TEST(DatWriter, ReportsAnOutputThatCannotBeCreated) {
  TempDir dir;
  std::vector<SoundData> samples = {sample("a.wav", wav_file(20))};
  // A missing parent folder and a target that is itself a folder; both must fail before any bank
  // data is written.
  const std::pair<std::string, int> cases[] = {
      {dir.file("missing/x.dat"), ENOENT},
      {dir.path().string(), EISDIR},
  };
  for (const auto& [fname, error] : cases) {
    const auto saved = capture_output([&] { return save(samples, fname); });
    EXPECT_EQ(saved.result, tonehoard::DAT_CANNOT_CREATE);
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(saved.err, fname + ": " + std::strerror(error) + "\n");
  }
  EXPECT_TRUE(files_in(dir.path()).empty());
}

#ifndef _WIN32
// A write that fails part-way (here the file-size limit of the process, which
// makes write() fail with EFBIG) leaves the older bank as it was.
TEST(DatWriter, FailedWriteKeepsTheOlderBank) {
  TempDir dir;
  const std::string fname = dir.file("x.dat");
  const Bytes older(3000, 0x55);
  write_bytes(fname, older);
  std::vector<SoundData> samples;
  // Each sample pads to 4048 bytes and has its own name, so none is shared and the limit of 10000
  // falls within the third.
  for (int i = 0; i < 8; ++i) samples.push_back(sample("s" + std::to_string(i), wav_file(4000, uint8_t(i))));

  struct sigaction ignore = {}, previous = {};
  // By default SIGXFSZ ends the process, so it must be ignored before the limit is lowered for
  // write() to return an error instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit limit, small;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  small = limit;
  // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process may
  // raise it again.
  small.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto saved = capture_output([&] { return save(samples, fname); });
  // Both settings apply to the whole process, so they are restored before the checks, the limit
  // first while the signal is still ignored.
  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(saved.result, tonehoard::DAT_WRITE_FAILED);
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(saved.err, fname + ": " + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(read_bytes(fname), older);
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"x.dat"});
}

TEST(DatWriter, LinkToABankKeepsPointingAtTheReplacedBank) {
  TempDir dir;
  write_bytes(dir.file("real.dat"), Bytes(10, 1));
  // The relative target is resolved from the link's own folder, not from the working directory.
  std::filesystem::create_symlink("real.dat", dir.path() / "link.dat");
  std::vector<SoundData> samples = {sample("a.wav", wav_file(20))};
  ASSERT_EQ(save(samples, dir.file("link.dat")), 0);
  // A rename onto the link's own name would turn it into a regular file and leave real.dat with
  // its old 10 bytes.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.dat"));
  EXPECT_EQ(read_bytes(dir.file("real.dat")).size(), 64u + 64u + 238u);
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"link.dat", "real.dat"}));
}

// Rewriting a write-protected bank in place was refused; replacing it by a
// rename must not slip past that.
TEST(DatWriter, WriteProtectedBankIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  const std::string fname = dir.file("x.dat");
  write_bytes(fname, Bytes(10, 1));
  // A rename needs write permission on the folder, not on the file, so this mode alone would not
  // stop the replacement.
  ASSERT_EQ(chmod(fname.c_str(), 0444), 0);
  std::vector<SoundData> samples = {sample("a.wav", wav_file(20))};
  const auto saved = capture_output([&] { return save(samples, fname); });
  EXPECT_EQ(saved.result, tonehoard::DAT_CANNOT_CREATE);
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(saved.err, fname + ": " + std::strerror(EACCES) + "\n");
  EXPECT_EQ(read_bytes(fname), Bytes(10, 1));
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"x.dat"});
}

// A device cannot be replaced by a rename; it is written in place as before.
TEST(DatWriter, DeviceTargetIsWrittenInPlace) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<SoundData> samples = {sample("a.wav", wav_file(20))};
  const auto saved = capture_output([&] { return save(samples, "/dev/full"); });
  // The device opens normally and fails only when bytes are written, hence this code and not
  // DAT_CANNOT_CREATE.
  EXPECT_EQ(saved.result, tonehoard::DAT_WRITE_FAILED);
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(saved.err, std::string("/dev/full: ") + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(save(samples, "/dev/null"), tonehoard::DAT_SAVED);
  // Still being a character device shows that no regular file was renamed over it.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}
#endif

// The worked example above the trailer encoder, byte for byte.
TEST(DatWriter, TrailerMatchesItsWorkedExample) {
  const auto trailer = tonehoard::encode_dat_trailer(0x1230, 0x40);
  Bytes expected(238, 0);
  expected[5] = 1;
  std::fill(expected.begin() + 0x12, expected.begin() + 0xA2, 0xFF);
  // Four little-endian words: directory offset 0x1230, 0, directory size 0x40 and the offset
  // again. Entry 2 lies at 0x12 + 2 * 16 = 0x32.
  const Bytes entry2 = {0x30, 0x12, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0x30, 0x12, 0, 0};
  std::copy(entry2.begin(), entry2.end(), expected.begin() + 0x32);
  const Bytes footer_words = {0x30, 0x12, 0, 0, 0x40, 0, 0, 0};
  std::copy(footer_words.begin(), footer_words.end(), expected.begin() + 0xA2 + 16);
  // The trailer follows the directory, so its offset is 0x1230 + 0x40 = 0x1270.
  const Bytes last = {0x70, 0x12, 0, 0};
  std::copy(last.begin(), last.end(), expected.end() - 4);
  EXPECT_EQ(Bytes(trailer.begin(), trailer.end()), expected);

  tonehoard::SoundBankSample record;
  record.name = tonehoard::make_bank_name("boom.wav");
  record.data_offset = 0x30;
  record.data_size = 0x40;
  record.sfxid = 3;
  // Left uninitialized, so the encoder has to write all 32 bytes itself, including the zeros
  // around the fields.
  uint8_t bytes[32];
  tonehoard::encode_sound_bank_sample(record, bytes);
  // The name fills 18 bytes, the offset starts at byte 18, the size at 26 and the sfxid at 30.
  const Bytes expected_record = {'b', 'o', 'o', 'm', '.', 'w', 'a', 'v', 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 3, 0};
  EXPECT_EQ(Bytes(bytes, bytes + 32), expected_record);
}

}  // namespace
