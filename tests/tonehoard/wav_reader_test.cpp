/*
 * Checks the WAV reader end to end: each test builds file bytes, writes them to a temporary
 * folder, loads them and compares the result code, the sample and the captured messages. The load
 * helper runs the reader inside the output capture and hands everything back in one value.
 * Successful loads return 0 and refusals a negative code, with the warning about cut bytes
 * expected in `out` and errors in `err`. The cases centre on how the RIFF size field R relates to
 * the real file length.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "capture_output.h"
#include "test_files.h"
#include "wav_builder.h"
#include "wav_reader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::TempDir;
using testing_support::write_bytes;
using tonehoard::load_inp_sample_file;
using tonehoard::ProgramOptions;
using tonehoard::SoundData;
using tonehoard::SoundFile;
using tonehoard_testing::padded_to_16;
using tonehoard_testing::riff_file;
using tonehoard_testing::wav_file;

struct Loaded {
  int16_t result;
  SoundData sample;
  std::string out;
  std::string err;
};

// The reader fills `loaded.sample` by reference while its output is being captured, so the sample
// stays available for checking when the load fails. The default sfxid of 5 is the value that the
// limit test expects back.
Loaded load(const std::string& fname, int32_t sfxid = 5) {
  ProgramOptions opts;
  Loaded loaded;
  auto run = capture_output([&] { return load_inp_sample_file(loaded.sample, SoundFile{fname, sfxid}, opts); });
  loaded.result = run.result;
  loaded.out = std::move(run.out);
  loaded.err = std::move(run.err);
  return loaded;
}

// `size` bytes of 0x11, as a body after the 8-byte header.
Bytes body_of(size_t size) { return Bytes(size, 0x11); }

const std::string TOO_LARGE = ": The RIFF/WAV file header informs of too large file size\n";

// Rows with a nonzero result leave `kept` and `warned` at 0 and nullptr, since the loop moves on
// before using them.
struct LimitCase {
  const char* what;
  uint32_t declared;   // the RIFF size field R
  size_t body;         // bytes after the header
  int16_t result;
  size_t kept;         // bytes of the file kept, before padding
  const char* warned;  // the excess count in the warning, or nullptr for none
};

// A complete file has R + 8 bytes. With R = 100 that is 108: a 132-byte file is cut silently,
// while a 133-byte one is warned about with 133 - 100 = 33. At the other end a 108-byte file still
// loads with R = 108, but R = 109 exceeds the whole file and is refused.
TEST(WavReader, KeepsTheDeclaredRiffDataAndCutsTheRest) {
  const LimitCase cases[] = {
      {"exact length", 100, 100, 0, 108, nullptr},
      {"24 bytes beyond: silent cut", 100, 124, 0, 108, nullptr},
      {"25 bytes beyond: warned, counting the header", 100, 125, 0, 108, "33"},
      {"R = 0 in a 100-byte file", 0, 92, 0, 8, "100"},
      {"1 byte short: taken whole", 101, 100, 0, 108, nullptr},
      {"8 bytes short: taken whole", 108, 100, 0, 108, nullptr},
      {"9 bytes short: R beyond the file", 109, 100, -2, 0, nullptr},
      {"R one above the cap in a longer file", 0x8000001, 100, -2, 0, nullptr},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fname = dir.file("s.wav");
    const Bytes file = riff_file(c.declared, body_of(c.body));
    write_bytes(fname, file);
    const Loaded loaded = load(fname);
    EXPECT_EQ(loaded.result, c.result);
    // The name and sfxid are expected in the sample even for refused files, so these checks come
    // before the branch on the result.
    EXPECT_EQ(loaded.sample.fname, fname);
    EXPECT_EQ(loaded.sample.sfxid, 5);
    EXPECT_EQ(loaded.sample.zero22, 0u);
    if (c.result != 0) {
      EXPECT_EQ(loaded.err, fname + TOO_LARGE);
      EXPECT_TRUE(loaded.sample.data.empty());
      continue;
    }
    EXPECT_EQ(loaded.err, "");
    // `kept` includes the 8-byte header, so R = 100 keeps 108 bytes, which padding then brings to
    // 112.
    EXPECT_EQ(loaded.sample.data, padded_to_16(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.kept))));
    EXPECT_EQ(loaded.out, c.warned == nullptr ? std::string()
                                              : fname + ": Sample has " + c.warned +
                                                    " excessive bytes and will be truncated.\n");
  }
}

TEST(WavReader, AcceptsAnyFormTypeButOnlyTheExactRiffMagic) {
  TempDir dir;
  const std::string fname = dir.file("s.wav");
  Bytes avi = wav_file(10);
  // Bytes 8 to 11 hold the form type, after the magic and the size field.
  std::memcpy(avi.data() + 8, "AVI ", 4);
  write_bytes(fname, avi);
  EXPECT_EQ(load(fname).result, 0);

  for (const char* magic : {"riff", "RIFf", "RIFX", "XIFF", "WAVE"}) {
    SCOPED_TRACE(magic);
    // The declared size matches the 4-byte body, so only the magic can cause the refusal. Result
    // -2 is also used for sizes that are too large, which is why the message is compared too.
    write_bytes(fname, riff_file(4, body_of(4), magic));
    const Loaded loaded = load(fname);
    EXPECT_EQ(loaded.result, -2);
    EXPECT_EQ(loaded.err, fname + ": Not a RIFF/WAV file\n");
    EXPECT_EQ(loaded.out, "");
  }
}

TEST(WavReader, ShortOrMissingFilesReportTheSystemError) {
  TempDir dir;
  const std::string fname = dir.file("s.wav");
  const Bytes header = riff_file(100, {});
  // Covers each length from an empty file to one byte less than the 8-byte header.
  for (size_t size = 0; size < 8; ++size) {
    SCOPED_TRACE(size);
    write_bytes(fname, Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(size)));
    const Loaded loaded = load(fname);
    EXPECT_EQ(loaded.result, -4);
    // A short read sets no errno; it is told as an I/O error, not as "Success".
    EXPECT_EQ(loaded.err, fname + ": " + std::strerror(EIO) + "\n");
  }
  // A file that cannot be opened gives -1, distinct from the -4 of a short read, and a negative
  // sfxid must come through unchanged.
  const Loaded missing = load(dir.file("missing.wav"), -3);
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.err, dir.file("missing.wav") + ": " + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(missing.sample.fname, dir.file("missing.wav"));
  EXPECT_EQ(missing.sample.sfxid, -3);
}

// The cap itself is accepted, one above it refused whatever the length. Sparse
// files keep the disk out of it.
TEST(WavReader, CapOf128MiBOnTheDeclaredSize) {
  TempDir dir;
  const std::string fname = dir.file("big.wav");
  write_bytes(fname, riff_file(tonehoard::MAX_RIFF_SIZE, {}));
  std::filesystem::resize_file(fname, tonehoard::MAX_RIFF_SIZE + 8);
  const Loaded big = load(fname);
  EXPECT_EQ(big.result, 0);
  // The cap is a multiple of 16, so the 8 header bytes round up to 16 more.
  EXPECT_EQ(big.sample.data.size(), tonehoard::MAX_RIFF_SIZE + 16u);
  EXPECT_EQ(big.out, "");

  write_bytes(fname, riff_file(tonehoard::MAX_RIFF_SIZE + 1, {}));
  // The file is longer than the R + 8 bytes it declares, so only the cap can be the reason for
  // refusing it.
  std::filesystem::resize_file(fname, tonehoard::MAX_RIFF_SIZE + 100);
  const Loaded over = load(fname);
  EXPECT_EQ(over.result, -2);
  EXPECT_EQ(over.err, fname + TOO_LARGE);
}

#ifndef _WIN32
// A pipe has no length to find: the reader takes the declared R + 8 bytes and
// does not warn about whatever follows.
TEST(WavReader, FileWithoutALengthIsReadToItsDeclaredEnd) {
  TempDir dir;
  const std::string fname = dir.file("pipe.wav");
  // An assertion that fails here leaves the test before the thread exists; destroying a thread
  // that was not joined would end the program.
  ASSERT_EQ(mkfifo(fname.c_str(), 0600), 0);
  const Bytes file = wav_file(21, 0x30, 100);
  // Opening a pipe for writing blocks until a reader opens it, and the other way round, so the two
  // ends need separate threads.
  std::thread writer([&] {
    const int fd = open(fname.c_str(), O_WRONLY);
    if (fd < 0) return;
    // Small enough for the pipe's buffer, so the write never waits for the reader.
    (void)!write(fd, file.data(), file.size());
    close(fd);
  });
  const Loaded loaded = load(fname);
  writer.join();
  EXPECT_EQ(loaded.result, 0);
  // The expected bytes are built without the 100 extra ones, which must not reach the sample.
  EXPECT_EQ(loaded.sample.data, padded_to_16(wav_file(21, 0x30)));
  EXPECT_EQ(loaded.out, "");
  EXPECT_EQ(loaded.err, "");
}
#endif

}  // namespace
