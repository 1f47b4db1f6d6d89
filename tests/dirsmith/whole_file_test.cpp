#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "capture_output.h"
#include "run_flags.h"
#include "test_files.h"
#include "whole_file.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::read_bytes;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;

class WholeFile : public testing::Test {
 protected:
  void SetUp() override { dirsmith::verbose = 0; }
  void TearDown() override { dirsmith::verbose = 0; }
  TempDir dir;
};

TEST_F(WholeFile, ReadKeepsTheBytesAndAddsZeroSlack) {
  const Bytes bytes = {'M', 'Z', 0x90, 0x00, 0xFF};
  write_bytes(dir.file("in.exe"), bytes);
  dirsmith::FileImage image;
  const auto read = capture_output([&] { return dirsmith::read_file_to_memory(dir.file("in.exe").c_str(), image); });
  EXPECT_EQ(read.result, 5);
  EXPECT_EQ(read.out, "");
  EXPECT_EQ(image.length, 5);
  ASSERT_EQ(image.bytes.size(), 5u + dirsmith::kImageSlack);
  EXPECT_EQ(Bytes(image.bytes.begin(), image.bytes.begin() + 5), bytes);
  EXPECT_EQ(Bytes(image.bytes.begin() + 5, image.bytes.end()), Bytes(dirsmith::kImageSlack, 0));
}

TEST_F(WholeFile, ReadFailuresLeaveNoImage) {
  write_bytes(dir.file("empty.exe"), {});
  fs::create_directory(dir.path() / "folder.exe");
  // The length is a signed 32-bit count: a file of 2 GiB is refused before
  // anything is allocated (the file is sparse, so it costs no disk space).
  const std::string huge = dir.file("huge.exe");
  write_bytes(huge, {});
  fs::resize_file(huge, uint64_t{1} << 31);
  const struct {
    std::string name;
    int32_t result;
    std::string message;
  } cases[] = {
      {dir.file("missing.exe"), -1, "Can't open '" + dir.file("missing.exe") + "' for reading!\n"},
      {dir.file("empty.exe"), -4, "Read error in '" + dir.file("empty.exe") + "'.\n"},
      // A folder opens on Linux and not on Windows: refused alike on both.
      {dir.file("folder.exe"), -1, "Can't open '" + dir.file("folder.exe") + "' for reading!\n"},
      {huge, -4, "Read error in '" + huge + "'.\n"},
  };
  for (const auto& c : cases) {
    // Filled rather than listed: GCC 12's -Warray-bounds misreads the
    // initializer list's copy into the image here.
    dirsmith::FileImage image = dirsmith::make_file_image(Bytes(3, 1));
    const auto read = capture_output([&] { return dirsmith::read_file_to_memory(c.name.c_str(), image); });
    EXPECT_EQ(read.result, c.result) << c.name;
    EXPECT_EQ(read.out, c.message);
    EXPECT_TRUE(image.bytes.empty());
    EXPECT_EQ(image.length, 0);
  }
}

TEST_F(WholeFile, WriteTakesTheImageOverAndWritesItsLengthOnly) {
  dirsmith::FileImage image = dirsmith::make_file_image({'P', 'E', 0, 0, 7});
  const auto written =
      capture_output([&] { return dirsmith::write_file_from_memory(dir.file("out.dll").c_str(), image); });
  EXPECT_EQ(written.result, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_TRUE(image.bytes.empty());
  EXPECT_EQ(read_bytes(dir.file("out.dll")), (Bytes{'P', 'E', 0, 0, 7}));
}

TEST_F(WholeFile, WriteInPlaceReplacesTheInput) {
  const std::string name = dir.file("game.dll");
  write_text(name, "the old input, longer than the new file");
  dirsmith::FileImage image;
  ASSERT_GT(dirsmith::read_file_to_memory(name.c_str(), image), 0);
  image.bytes[0] = 'T';
  image.length = 7;
  EXPECT_EQ(dirsmith::write_file_from_memory(name.c_str(), image), 0);
  EXPECT_EQ(read_text(name), "The old");
}

// An image of several MiB goes out a MiB at a time: over a file that it
// replaces, each piece lands where it belongs, the last short one too.
TEST_F(WholeFile, ALargeImageIsWrittenWholeOverTheFileItReplaces) {
  const std::string name = dir.file("big.dll");
  write_text(name, std::string(3u << 20, 'o'));
  Bytes bytes((5u << 20) / 2 + 3);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  dirsmith::FileImage image = dirsmith::make_file_image(bytes);
  EXPECT_EQ(dirsmith::write_file_from_memory(name.c_str(), image), 0);
  EXPECT_EQ(read_bytes(name), bytes);
}

TEST_F(WholeFile, WriteFailuresGiveTheirMessages) {
  fs::create_directory(dir.path() / "folder.dll");
  const struct {
    std::string name;
    int verbose;
    dirsmith::Status result;
    std::string message;
  } cases[] = {
      {dir.file("missing/out.dll"), 0, -1, "Can't open '" + dir.file("missing/out.dll") + "' for writing!\n"},
      {dir.file("missing/out.dll"), 1, -1,
       "Can't open '" + dir.file("missing/out.dll") +
           "' for writing!\nCheck if it's not read-only, and you have rights to write it.\n"},
      // A target that exists but cannot be written keeps the open message.
      {dir.file("folder.dll"), 0, -1, "Can't open '" + dir.file("folder.dll") + "' for writing!\n"},
#ifndef _WIN32
      {"/dev/full", 1, -5, "Write error in '/dev/full'.\n"},
#endif
  };
  for (const auto& c : cases) {
    dirsmith::verbose = c.verbose;
    dirsmith::FileImage image = dirsmith::make_file_image(Bytes(100, 0xAB));
    const auto written = capture_output([&] { return dirsmith::write_file_from_memory(c.name.c_str(), image); });
    EXPECT_EQ(written.result, c.result) << c.name;
    EXPECT_EQ(written.out, c.message);
    EXPECT_TRUE(image.bytes.empty());
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.dll"));
}

#ifndef _WIN32
// A write that fails halfway (here: past the file size limit, as a full
// disk would) must leave an existing target whole and no temporary behind.
TEST_F(WholeFile, AFailedWriteKeepsTheOldFile) {
  const std::string name = dir.file("game.dll");
  write_text(name, "old input");
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  dirsmith::FileImage image = dirsmith::make_file_image(Bytes(64 * 1024, 0xCD));
  const auto written = capture_output([&] { return dirsmith::write_file_from_memory(name.c_str(), image); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(written.out, "Write error in '" + name + "'.\n");
  EXPECT_EQ(written.result, -5);
  EXPECT_EQ(read_text(name), "old input");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
#endif

}  // namespace
