/*
 * Checks that output is built in a temporary file and takes the target's place only at commit. The
 * tests open an OutputFile, write to its stream, then commit or discard it, and judge the result
 * by the target's content and by a listing of its folder, where a leftover temporary would show.
 * Outside Windows they also cover permissions, devices and symbolic links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Sorted because directory_iterator promises no order. Subfolders are named but not entered.
std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// False means that the open or the commit failed. The result of fputs is not looked at, so a write
// error has to come out through the commit.
bool write_through(const std::string& target, const std::string& text) {
  dirsmith::OutputFile out;
  if (!dirsmith::open_output_file(out, target.c_str())) return false;
  std::fputs(text.c_str(), out.stream);
  return dirsmith::commit_output_file(out);
}

TEST(AtomicOutput, TheTargetAppearsOnlyOnCommit) {
  TempDir dir;
  const std::string target = dir.file("game.dll");
  dirsmith::OutputFile out;
  ASSERT_TRUE(dirsmith::open_output_file(out, target.c_str()));
  std::fputs("new bytes", out.stream);
  // Pushes the bytes out of the stdio buffer, so the target is looked for after data has really
  // been written.
  std::fflush(out.stream);
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(dirsmith::commit_output_file(out));
  EXPECT_EQ(read_text(target), "new bytes");
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"game.dll"});
}

TEST(AtomicOutput, DiscardKeepsTheOldTargetAndLeavesNoTemporary) {
  TempDir dir;
  const std::string target = dir.file("game.dll");
  write_text(target, "old bytes");
  dirsmith::OutputFile out;
  ASSERT_TRUE(dirsmith::open_output_file(out, target.c_str()));
  std::fputs("half", out.stream);
  dirsmith::discard_output_file(out);
  EXPECT_EQ(read_text(target), "old bytes");
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"game.dll"});
}

TEST(AtomicOutput, CommitReplacesAnExistingTarget) {
  TempDir dir;
  const std::string target = dir.file("game.def");
  // Longer than the new text, so overwriting in place without truncation would leave a visible
  // tail.
  write_text(target, "a much longer old content than the new one");
  ASSERT_TRUE(write_through(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"game.def"});
}

TEST(AtomicOutput, TargetsThatCannotBeWrittenAreRefusedUpFront) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  dirsmith::OutputFile out;
  EXPECT_FALSE(dirsmith::open_output_file(out, dir.file("missing/game.dll").c_str()));
  EXPECT_FALSE(dirsmith::open_output_file(out, dir.file("folder").c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"folder"});
  // Both opens failed, so there is nothing to commit, and the commit must say so.
  EXPECT_FALSE(dirsmith::commit_output_file(out));
}

#ifndef _WIN32
TEST(AtomicOutput, AReadOnlyTargetIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
  TempDir dir;
  const std::string target = dir.file("game.dll");
  write_text(target, "old");
  // Only the file loses write permission. Its folder stays writable, so a rename could still
  // replace the file; the refusal has to come from looking at the target itself.
  fs::permissions(target, fs::perms::owner_read);
  dirsmith::OutputFile out;
  EXPECT_FALSE(dirsmith::open_output_file(out, target.c_str()));
  EXPECT_EQ(read_text(target), "old");
}

TEST(AtomicOutput, AReplacedFileKeepsItsPermissions) {
  TempDir dir;
  const std::string target = dir.file("tool.dll");
  write_text(target, "old");
  // Mode 0740, which a newly created file would not normally get, so permissions that were not
  // carried over show up.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::owner_exec);
  ASSERT_TRUE(write_through(target, "new"));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::owner_exec);
}

// Renaming over a device would replace it with a regular file, and over a
// link would replace the link: both are written through instead.
TEST(AtomicOutput, ADeviceIsWrittenDirectlyAndAFullOneFailsOnCommit) {
  dirsmith::OutputFile out;
  ASSERT_TRUE(dirsmith::open_output_file(out, "/dev/full"));
  EXPECT_TRUE(out.temp.empty());
  // These five bytes fit into the stdio buffer, so the device's "no space" error appears only when
  // the commit flushes them.
  std::fputs("bytes", out.stream);
  EXPECT_FALSE(dirsmith::commit_output_file(out));
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(write_through("/dev/null", "gone"));
}

TEST(AtomicOutput, ALinkIsFollowedAndStaysALink) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const fs::path real = dir.path() / "real" / "game.dll";
  write_text(real, "old");
  const fs::path link = dir.path() / "game.dll";
  fs::create_symlink(real, link);
  ASSERT_TRUE(write_through(link.string(), "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), "new");
  // The link and its file lie in different folders, so the real file's folder is checked for a
  // leftover temporary.
  EXPECT_EQ(folder_listing(dir.path() / "real"), std::vector<std::string>{"game.dll"});
}
#endif

}  // namespace
