// Memory that runs out, wherever it runs out: a run of a 32-bit build that
// meets a full address space ends with the system's text for ENOMEM on the
// file of the step that needed the memory and that step's exit code, never
// with an uncaught exception, and leaves no partial file behind.
//
// Each test repeats one run under a ladder of allocation limits, from one
// that fails nearly everything to one that fails nothing, and checks every
// outcome; the ladder must meet each of the failures it is there for.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "allocation_limit.h"
#include "bank_files.h"
#include "bank_listing.h"
#include "bank_stream.h"
#include "bank_unpacking.h"
#include "capture_output.h"
#include "exit_codes.h"
#include "sound_list.h"
#include "test_files.h"
#include "wav_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;
using tonehoard::ProgramOptions;
using tonehoard_testing::AllocationLimit;
using tonehoard_testing::tree_of;
using tonehoard_testing::wav_file;

constexpr size_t SMALL_FILES = 1000;

// Limits from 16 KiB to 8 MiB, each a quarter above the one before.
std::vector<size_t> limit_ladder() {
  std::vector<size_t> limits;
  for (size_t limit = 16 << 10; limit <= (8 << 20); limit += limit / 4) limits.push_back(limit);
  return limits;
}

std::string out_of_memory(const std::string& name) { return name + ": " + std::strerror(ENOMEM) + "\n"; }

struct RunOutcome {
  int code = 0;  // the exit code that the run would end with
  std::string out;
  std::string err;
};

// 1,000 small samples and two large ones of one bank name and size, the
// second of which is read whole to be compared with the first, and a list
// that names them: memory per entry, per file and per sample.
class MemoryFailures : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"s", "a", "b"}) std::filesystem::create_directories(dir.path() / folder);
    for (size_t i = 0; i < SMALL_FILES; ++i) {
      write_bytes(dir.file(small_file(i)), wav_file(4 + i % 7, static_cast<uint8_t>(i)));
    }
    for (const char* folder : {"a", "b"}) {
      write_bytes(dir.file(std::string(folder) + "/big.wav"), wav_file(3 << 19, folder[0]));
    }
    write_text(dir.file("bank.dat"), "older bank");
  }

  // Long names, so that an unpacked list's text takes more memory than the
  // directory it comes from, on 32-bit builds too.
  static std::string small_file(size_t i) { return "s/a-small-sample-with-a-long-name-" + std::to_string(i) + ".wav"; }

  // The list: `entries` entries naming the first `files` small samples in
  // turn, the large ones halfway.
  void write_list(size_t entries, size_t files) {
    std::string list = "header\n";
    for (size_t i = 0; i < entries; ++i) {
      if (i == entries / 2) list += "a/big.wav 1\nb/big.wav 2\n";
      list += small_file(i * 7 % files) + " " + std::to_string(i) + "\n";
    }
    write_text(dir.file("list.txt"), list);
  }

  // The steps of a packing run as the driver takes them, to their exit code.
  RunOutcome pack(size_t limit) {
    RunOutcome outcome;
    const auto run = capture_output([&] {
      AllocationLimit allocations(limit);
      ProgramOptions opts;
      opts.fname_out = dir.file("bank.dat");
      if (!tonehoard::load_soundlist(opts, dir.file("list.txt"))) return tonehoard::kExitBadCommandLine;
      tonehoard::StreamedBank bank;
      if (!tonehoard::stream_sound_bank(opts, false, tonehoard::MAX_DAT_FILE_SIZE, bank)) {
        return tonehoard::kExitSampleFailed;
      }
      const int16_t saved = tonehoard::finish_sound_bank(bank, opts);
      return saved == tonehoard::DAT_SAVED ? tonehoard::kExitBankWritten : tonehoard::kExitBankFailed;
    });
    outcome.code = run.result;
    outcome.out = run.out;
    outcome.err = run.err;
    return outcome;
  }

  TempDir dir;
};

// Each file named once: the list's records fit where the bank's records of
// its files, and then the large sample, do not.
TEST_F(MemoryFailures, PackingFailsInTheStepThatNeededTheMemory) {
  write_list(SMALL_FILES, SMALL_FILES);
  const std::vector<std::string> files_before = tree_of(dir.path());
  const RunOutcome whole = pack(SIZE_MAX);
  ASSERT_EQ(whole.code, tonehoard::kExitBankWritten) << whole.err;
  const Bytes bank = read_bytes(dir.file("bank.dat"));
  std::set<int> met;
  for (const size_t limit : limit_ladder()) {
    SCOPED_TRACE(limit);
    write_text(dir.file("bank.dat"), "older bank");
    const RunOutcome run = pack(limit);
    met.insert(run.code);
    EXPECT_EQ(run.out, "");
    switch (run.code) {
      case tonehoard::kExitBankWritten:
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_bytes(dir.file("bank.dat")), bank);
        continue;
      case tonehoard::kExitBadCommandLine:
        EXPECT_EQ(run.err, out_of_memory(dir.file("list.txt")));
        break;
      case tonehoard::kExitSampleFailed:
        // The sample read whole to be compared, or, where no kernel copies
        // file to file, the first large one, in pieces through the buffer.
        EXPECT_TRUE(run.err == out_of_memory(dir.file("b/big.wav")) || run.err == out_of_memory(dir.file("a/big.wav")))
            << run.err;
        break;
      case tonehoard::kExitBankFailed:
        EXPECT_EQ(run.err, out_of_memory(dir.file("bank.dat")));
        break;
      default:
        ADD_FAILURE() << "exit code " << run.code << ": " << run.err;
    }
    EXPECT_EQ(testing_support::read_text(dir.file("bank.dat")), "older bank");
    EXPECT_EQ(tree_of(dir.path()), files_before);
  }
  EXPECT_EQ(met, (std::set<int>{tonehoard::kExitBankWritten, tonehoard::kExitSampleFailed,
                                tonehoard::kExitBankFailed, tonehoard::kExitBadCommandLine}));
}

// 20,000 records of a few samples: the unpacked list's text takes more than
// the directory and the copy buffer.
TEST_F(MemoryFailures, ListingAndUnpackingFailAsABankThatCannotBeRead) {
  write_list(20000, 10);
  ASSERT_EQ(pack(SIZE_MAX).code, tonehoard::kExitBankWritten);
  const std::string bank = dir.file("bank.dat");
  const auto listing = capture_output([&] { return tonehoard::list_sound_bank(bank); });
  ASSERT_EQ(listing.result, tonehoard::kExitBankDone) << listing.err;
  const std::vector<std::string> packed = tree_of(dir.path());
  std::set<int> listed, unpacked;
  for (const size_t limit : limit_ladder()) {
    SCOPED_TRACE(limit);
    const auto list = capture_output([&] {
      AllocationLimit allocations(limit);
      return tonehoard::list_sound_bank(bank);
    });
    listed.insert(list.result);
    if (list.result == tonehoard::kExitBankDone) {
      EXPECT_EQ(list.out, listing.out);
      EXPECT_EQ(list.err, "");
    } else {
      EXPECT_EQ(list.result, tonehoard::kExitBankUnreadable);
      EXPECT_EQ(list.err, out_of_memory(bank));
    }

    const std::string list_path = dir.file("out/list.txt");
    const auto unpack = capture_output([&] {
      AllocationLimit allocations(limit);
      return tonehoard::unpack_sound_bank(bank, list_path);
    });
    unpacked.insert(unpack.result);
    if (unpack.result == tonehoard::kExitBankDone) {
      EXPECT_EQ(unpack.err, "");
      EXPECT_TRUE(std::filesystem::exists(list_path));
    } else {
      // The samples written before memory ran out stay; the list, which
      // names them all, never appears, and nothing half written does.
      EXPECT_EQ(unpack.err, out_of_memory(unpack.result == tonehoard::kExitOutputFailed ? list_path : bank));
      EXPECT_TRUE(unpack.result == tonehoard::kExitBankUnreadable || unpack.result == tonehoard::kExitOutputFailed)
          << unpack.result;
      EXPECT_FALSE(std::filesystem::exists(list_path));
      for (const std::string& entry : tree_of(dir.path())) EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
    }
    std::filesystem::remove_all(dir.path() / "out");
    EXPECT_EQ(tree_of(dir.path()), packed);
  }
  EXPECT_EQ(listed, (std::set<int>{tonehoard::kExitBankDone, tonehoard::kExitBankUnreadable}));
  EXPECT_EQ(unpacked, (std::set<int>{tonehoard::kExitBankDone, tonehoard::kExitBankUnreadable,
                                     tonehoard::kExitOutputFailed}));
}

}  // namespace
