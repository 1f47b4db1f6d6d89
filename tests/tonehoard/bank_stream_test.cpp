// The streaming bank writer against the bank of the same samples loaded
// whole and written from memory: the same bytes, the same messages in the
// same order, the same failures, with nothing left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "allocation_limit.h"
#include "bank_files.h"
#include "bank_stream.h"
#include "capture_output.h"
#include "dat_writer.h"
#include "sample_sharing.h"
#include "sound_list.h"
#include "test_files.h"
#include "wav_builder.h"
#include "wav_reader.h"

// Allocations of this size and more fail while a test sets it: the seam for
// memory that cannot be had (allocation_limit.h).
size_t tonehoard_testing::fail_allocations_from = SIZE_MAX;
using tonehoard_testing::fail_allocations_from;

// GCC sees gtest's `new` meet this `free` once inlined; both are this pair's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (size >= fail_allocations_from) {
    errno = ENOMEM;  // as a malloc that fails leaves it
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;
using tonehoard::ProgramOptions;
using tonehoard::SoundData;
using tonehoard::SoundFile;
using tonehoard_testing::files_in;
using tonehoard_testing::wav_file;

struct Outcome {
  bool loaded = false;              // every sample loaded
  int16_t saved = tonehoard::DAT_SAVED;
  std::string out;
  std::string err;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{loaded " << o.loaded << ", saved " << o.saved << ", out \"" << o.out << "\", err \"" << o.err
            << "\"}";
}

// The run as the driver makes it, streamed.
Outcome stream(const ProgramOptions& opts, uint64_t max_file_size, bool announce = true) {
  Outcome outcome;
  const auto run = capture_output([&] {
    tonehoard::StreamedBank bank;
    outcome.loaded = tonehoard::stream_sound_bank(opts, announce, max_file_size, bank);
    if (outcome.loaded) outcome.saved = tonehoard::finish_sound_bank(bank, opts);
    return 0;
  });
  outcome.out = run.out;
  outcome.err = run.err;
  return outcome;
}

// The same run with every sample loaded whole before the bank is written.
Outcome load_whole(const ProgramOptions& opts, uint64_t max_file_size) {
  Outcome outcome;
  const auto run = capture_output([&] {
    std::vector<SoundData> samples(opts.inp_files.size());
    ProgramOptions unused;
    for (size_t i = 0; i < samples.size(); ++i) {
      std::printf("Loading sound sample \"%s\".\n", opts.inp_files[i].fname.c_str());
      if (tonehoard::load_inp_sample_file(samples[i], opts.inp_files[i], unused) != 0) return 0;
    }
    outcome.loaded = true;
    outcome.saved = tonehoard::write_dat_file(samples, opts.fname_out, max_file_size);
    return 0;
  });
  outcome.out = run.out;
  outcome.err = run.err;
  return outcome;
}

class BankStream : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"a", "b", "c", "big1", "big2"}) std::filesystem::create_directories(dir.path() / folder);
    write_bytes(dir.file("a/boom.wav"), wav_file(50, 0x40));
    write_bytes(dir.file("b/boom.wav"), wav_file(50, 0x40));   // a's bytes under another folder
    write_bytes(dir.file("c/boom.wav"), wav_file(50, 0x41));   // a's name and size, other bytes
    write_bytes(dir.file("click.wav"), wav_file(4, 0x70));
    write_bytes(dir.file("warn.wav"), wav_file(10, 0x10, 40));  // warned about: 48 excess bytes
    // Larger than a read-back piece, equal but for the folder.
    write_bytes(dir.file("big1/long.wav"), wav_file(200000, 0x22));
    write_bytes(dir.file("big2/long.wav"), wav_file(200000, 0x22));
  }

  ProgramOptions list(const std::vector<std::pair<std::string, int32_t>>& entries, const std::string& out) {
    ProgramOptions opts;
    for (const auto& [name, sfxid] : entries) opts.inp_files.push_back(SoundFile{dir.file(name), sfxid});
    opts.fname_out = dir.file(out);
    return opts;
  }

  // The streamed run and the whole-sample run of `opts`, into two banks in
  // one folder; a run that writes no bank leaves the streamed one's older
  // file as it was.
  void expect_same_as_whole(ProgramOptions opts, uint64_t max_file_size) {
    const std::string streamed_name = opts.fname_out;
    const bool existed = std::filesystem::exists(streamed_name);
    const Bytes before = existed ? read_bytes(streamed_name) : Bytes{};
    const Outcome streamed = stream(opts, max_file_size);
    opts.fname_out = (std::filesystem::path(streamed_name).parent_path() / "whole.dat").generic_string();
    Outcome whole = load_whole(opts, max_file_size);
    // The messages name the bank; the whole run's bank has another name.
    for (std::string* text : {&whole.out, &whole.err}) {
      for (size_t at; (at = text->find(opts.fname_out)) != std::string::npos;) {
        text->replace(at, opts.fname_out.size(), streamed_name);
      }
    }
    EXPECT_EQ(streamed, whole);
    if (std::filesystem::exists(opts.fname_out)) {
      EXPECT_EQ(read_bytes(streamed_name), read_bytes(opts.fname_out));
      std::filesystem::remove(opts.fname_out);
    } else {
      ASSERT_EQ(std::filesystem::exists(streamed_name), existed);
      if (existed) {
        EXPECT_EQ(read_bytes(streamed_name), before);
      }
    }
  }

  TempDir dir;
};

const std::vector<std::pair<std::string, int32_t>> SHARING_LIST = {
    {"a/boom.wav", 1},    {"b/boom.wav", 2},   {"c/boom.wav", 3},     {"click.wav", 4}, {"a/boom.wav", 5},
    {"warn.wav", 6},      {"big1/long.wav", 7}, {"big2/long.wav", 8}, {"warn.wav", 9},  {"click.wav", 256},
    {"c/boom.wav", -1},
};

// Files named again, equal bytes under other folders (confirmed against the
// temporary bank, in pieces for the large ones), equal names and sizes with
// other bytes, and a warning that each entry of its file repeats.
TEST_F(BankStream, WritesTheBankThatWholeSamplesGive) {
  const ProgramOptions opts = list(SHARING_LIST, "bank.dat");
  expect_same_as_whole(opts, tonehoard::MAX_DAT_FILE_SIZE);
  const auto records = tonehoard_testing::decode_bank(read_bytes(opts.fname_out));
  ASSERT_EQ(records.size(), SHARING_LIST.size());
  EXPECT_EQ(records[1].offset, records[0].offset);   // b/boom.wav shares a's bytes
  EXPECT_NE(records[2].offset, records[0].offset);   // c/boom.wav has its own
  EXPECT_EQ(records[7].offset, records[6].offset);   // the large ones share too
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a", "b", "bank.dat", "big1", "big2", "c", "click.wav",
                                                             "warn.wav"}));
}

// More files than the first table of names holds, each named three times
// in scrambled order: every entry finds its own file's bytes.
TEST_F(BankStream, ManyFilesNamedAgainFindTheirOwnBytes) {
  std::filesystem::create_directories(dir.path() / "many");
  std::vector<std::pair<std::string, int32_t>> entries;
  for (int i = 0; i < 1500; ++i) {
    write_bytes(dir.file("many/" + std::to_string(i) + ".wav"), wav_file(1 + i % 40, static_cast<uint8_t>(i)));
  }
  for (int i = 0; i < 4500; ++i) entries.push_back({"many/" + std::to_string(i * 7 % 1500) + ".wav", i});
  const ProgramOptions opts = list(entries, "bank.dat");
  expect_same_as_whole(opts, tonehoard::MAX_DAT_FILE_SIZE);
  const auto records = tonehoard_testing::decode_bank(read_bytes(opts.fname_out));
  ASSERT_EQ(records.size(), entries.size());
  std::set<uint32_t> first_offsets;  // the first 1500 entries name each file once
  for (size_t i = 0; i < 1500; ++i) first_offsets.insert(records[i].offset);
  EXPECT_EQ(first_offsets.size(), 1500u);
  for (size_t i = 1500; i < entries.size(); ++i) EXPECT_EQ(records[i].offset, records[i - 1500].offset) << i;
}

// A bank of many MiB that replaces another large one: its bytes are handed
// to the disk as they are written (where the system starts that writeback
// at the commit) and the replaced bank's cache is dropped meanwhile, between
// samples that the kernel copies and small ones gathered in the stream's
// buffer. The bank is still the one that the whole samples give.
TEST_F(BankStream, LargeBankOverALargeOneIsTheBankThatWholeSamplesGive) {
  std::vector<std::pair<std::string, int32_t>> entries;
  for (int i = 0; i < 7; ++i) {
    const std::string large = "large" + std::to_string(i) + ".wav";
    write_bytes(dir.file(large), wav_file(3000000 + 7 * i, static_cast<uint8_t>(0x50 + i)));
    entries.push_back({large, 10 * i});
    entries.push_back({i % 2 == 0 ? "click.wav" : "warn.wav", 10 * i + 1});
    entries.push_back({"large0.wav", 10 * i + 2});
  }
  const ProgramOptions opts = list(entries, "bank.dat");
  write_bytes(opts.fname_out, Bytes(9u << 20, 0x99));
  expect_same_as_whole(opts, tonehoard::MAX_DAT_FILE_SIZE);
  EXPECT_GT(std::filesystem::file_size(opts.fname_out), 20u << 20);
}

// Near the size limit: a bank that its files' lengths would take past it
// is brought to the limit exactly by sharing and written (its warnings
// printed once); one byte less refuses it with the exact size, the older
// bank kept and no temporary file left.
TEST_F(BankStream, BankNearTheLimitIsWrittenOrRefusedByItsSize) {
  const ProgramOptions opts = list(SHARING_LIST, "bank.dat");
  expect_same_as_whole(opts, tonehoard::MAX_DAT_FILE_SIZE);
  const uint64_t exact = std::filesystem::file_size(opts.fname_out);
  write_bytes(opts.fname_out, Bytes{9, 9, 9});
  expect_same_as_whole(opts, exact - 1);
  EXPECT_EQ(read_bytes(opts.fname_out), (Bytes{9, 9, 9}));
  expect_same_as_whole(opts, exact);
  EXPECT_EQ(std::filesystem::file_size(opts.fname_out), exact);
  EXPECT_EQ(files_in(dir.path()).size(), 8u);  // no temporary file
}

// The first sample that fails ends the run with its reason alone, whatever
// the bank step would have said: the older bank stays byte for byte and no
// temporary file is left.
TEST_F(BankStream, FailingSampleLeavesTheOlderBankAndNothingElse) {
  write_bytes(dir.file("text.wav"), Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0});
  const std::string old_bank(700, 'o');
  write_text(dir.file("bank.dat"), old_bank);
  const std::vector<std::string> outputs = {"bank.dat", "missing/bank.dat"};
  for (const std::string& output : outputs) {
    for (const char* failing : {"missing.wav", "text.wav"}) {
      SCOPED_TRACE(output + " " + failing);
      auto entries = SHARING_LIST;
      entries.insert(entries.begin() + 9, {failing, 0});  // after big2 and the warning again
      const ProgramOptions opts = list(entries, output);
      for (const uint64_t limit : {tonehoard::MAX_DAT_FILE_SIZE, uint64_t{1000}}) {
        expect_same_as_whole(opts, limit);
        EXPECT_FALSE(stream(opts, limit).loaded);
      }
      EXPECT_EQ(testing_support::read_text(dir.file("bank.dat")), old_bank);
      EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a", "b", "bank.dat", "big1", "big2", "c",
                                                                 "click.wav", "text.wav", "warn.wav"}));
    }
  }
}

// An output that cannot be created is reported after every sample has
// loaded, as it always was.
TEST_F(BankStream, OutputThatCannotBeCreatedIsReportedLast) {
  const ProgramOptions opts = list(SHARING_LIST, "missing/bank.dat");
  expect_same_as_whole(opts, tonehoard::MAX_DAT_FILE_SIZE);
  const Outcome streamed = stream(opts, tonehoard::MAX_DAT_FILE_SIZE);
  EXPECT_EQ(streamed.saved, tonehoard::DAT_CANNOT_CREATE);
  EXPECT_EQ(streamed.err, opts.fname_out + ": " + std::strerror(ENOENT) + "\n");
}

// A bank of more than the limit is refused as such although its output
// cannot be created either: its size decides first, as when the samples
// were loaded whole and the bank planned before its file was opened.
TEST_F(BankStream, TooLargeBankIsRefusedWhateverElseFails) {
  const ProgramOptions opts = list(SHARING_LIST, "missing/bank.dat");
  expect_same_as_whole(opts, 1000);
  const Outcome streamed = stream(opts, 1000);
  EXPECT_EQ(streamed.saved, tonehoard::DAT_TOO_LARGE);
  EXPECT_NE(streamed.err.find("a DAT file must stay below 4 GiB"), std::string::npos) << streamed.err;
}

#ifndef _WIN32
// A device is written in place: nothing reaches it before every sample has
// loaded, and its bytes are never read back.
TEST_F(BankStream, DeviceOutputIsWrittenOnlyOnceEverySampleHasLoaded) {
  ProgramOptions opts = list(SHARING_LIST, "");
  opts.fname_out = "/dev/full";
  Outcome streamed = stream(opts, tonehoard::MAX_DAT_FILE_SIZE);
  EXPECT_TRUE(streamed.loaded);
  EXPECT_EQ(streamed.saved, tonehoard::DAT_WRITE_FAILED);
  EXPECT_EQ(streamed.err, std::string("/dev/full: ") + std::strerror(ENOSPC) + "\n");
  opts.inp_files.push_back(SoundFile{dir.file("missing.wav"), 0});
  streamed = stream(opts, tonehoard::MAX_DAT_FILE_SIZE);
  EXPECT_FALSE(streamed.loaded);
  EXPECT_EQ(streamed.err, dir.file("missing.wav") + ": " + std::strerror(ENOENT) + "\n");
  // Each warning once, although the samples are read twice.
  opts.inp_files.pop_back();
  opts.fname_out = "/dev/null";
  streamed = stream(opts, tonehoard::MAX_DAT_FILE_SIZE, false);
  const std::string warning = dir.file("warn.wav") + ": Sample has 48 excessive bytes and will be truncated.\n";
  EXPECT_EQ(streamed, (Outcome{true, tonehoard::DAT_SAVED, warning + warning, ""}));
}
#endif

// A sample whose buffer cannot be had fails as a sample, with the system's
// text for ENOMEM; the older bank stays and nothing is left behind. A
// sample read whole (it has an earlier one's name and size) needs a buffer
// of its size; one only measured (the bank might be too large) a piece.
TEST_F(BankStream, SampleBufferThatCannotBeHadFailsTheSample) {
  write_bytes(dir.file("a/huge.wav"), wav_file(3 << 20, 0x33));
  write_bytes(dir.file("b/huge.wav"), wav_file(3 << 20, 0x34));
  write_text(dir.file("bank.dat"), "old");
  const ProgramOptions opts = list({{"click.wav", 1}, {"a/huge.wav", 2}, {"b/huge.wav", 3}, {"a/boom.wav", 4}},
                                   "bank.dat");
  const struct {
    uint64_t limit;
    size_t fail_from;
    size_t failing_entry;
  } cases[] = {{tonehoard::MAX_DAT_FILE_SIZE, 2 << 20, 2}, {1000, 100 << 10, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    fail_allocations_from = c.fail_from;
    const Outcome streamed = stream(opts, c.limit);
    fail_allocations_from = SIZE_MAX;
    std::string out;
    for (size_t i = 0; i <= c.failing_entry; ++i) out += "Loading sound sample \"" + opts.inp_files[i].fname + "\".\n";
    EXPECT_EQ(streamed, (Outcome{false, tonehoard::DAT_SAVED, out,
                                 opts.inp_files[c.failing_entry].fname + ": " + std::strerror(ENOMEM) + "\n"}));
    EXPECT_EQ(testing_support::read_text(dir.file("bank.dat")), "old");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a", "b", "bank.dat", "big1", "big2", "c", "click.wav",
                                                               "warn.wav"}));
  }
}

// A list too long for memory fails as a list that cannot be read: the
// system's text for ENOMEM, and none of its entries kept. (A line that does
// not fit fails inside the stream, which reports it as a read error.)
TEST(SoundListMemory, ListThatCannotBeHeldFailsTheList) {
  TempDir dir;
  write_text(dir.file("list.txt"), "header\na.wav 1\n" + std::string(3 << 20, 'n') + ".wav 2\nb.wav 3\n");
  ProgramOptions opts;
  opts.inp_files.push_back(SoundFile{"earlier.wav", 0});
  fail_allocations_from = 2 << 20;
  const auto loaded = capture_output([&] { return tonehoard::load_soundlist(opts, dir.file("list.txt")); });
  fail_allocations_from = SIZE_MAX;
  EXPECT_EQ(loaded.result, 0);
  EXPECT_EQ(loaded.out, "");
  EXPECT_EQ(loaded.err, dir.file("list.txt") + ": " + std::strerror(ENOMEM) + "\n");
  ASSERT_EQ(opts.inp_files.size(), 1u);
  EXPECT_EQ(opts.inp_files[0].fname, "earlier.wav");
}

// The hash taken piece by piece is the hash taken at once.
TEST(SampleHash, PiecesGiveTheWholeHash) {
  Bytes bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 1);
  for (size_t size : {0, 7, 8, 16, 17, 63, 100}) {
    for (size_t piece : {8, 16, 24}) {
      tonehoard::SampleHasher hasher = tonehoard::start_sample_hash(size);
      for (size_t at = 0; at < size; at += piece) {
        tonehoard::add_to_sample_hash(hasher, bytes.data() + at, std::min(piece, size - at));
      }
      EXPECT_EQ(tonehoard::finish_sample_hash(hasher), tonehoard::hash_sample_bytes(bytes.data(), size))
          << size << " in pieces of " << piece;
    }
  }
}

}  // namespace
