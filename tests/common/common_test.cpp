// What both programs share: the atomic output file, the system error text,
// file lengths and little-endian fields. Each behaviour is one table of
// cases, or one test where a case needs a fixture of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_output.h"
#include "common/file_length.h"
#include "common/le_fields.h"
#include "common/system_error.h"
#include "test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
using Names = std::vector<std::string>;

Names folder_listing(const fs::path& folder) {
  Names names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool write_through(const std::string& target, const std::string& text) {
  tabulon::OutputFile out;
  if (!tabulon::open_output_file(out, target)) return false;
  std::fputs(text.c_str(), out.stream);
  return tabulon::commit_output_file(out);
}

// ---------------------------------------------------------------------------
// Atomic output: outputs that are written, committed or discarded.

struct WriteCase {
  const char* name;
  std::optional<std::string> old_text;  // the target before the run; none: no such file
  bool commit;                          // commit, else discard
  std::optional<std::string> new_text;  // the target afterwards; none: no such file
};

void check_write(const WriteCase& c) {
  TempDir dir;
  const std::string target = dir.file("game.dll");
  if (c.old_text) write_text(target, *c.old_text);

  tabulon::OutputFile out;
  ASSERT_TRUE(tabulon::open_output_file(out, target)) << std::strerror(errno);
  std::fputs("new bytes", out.stream);
  std::fflush(out.stream);
  // The bytes so far sit in a temporary file beside the target.
  EXPECT_EQ(fs::exists(target), c.old_text.has_value());
  if (c.old_text) {
    EXPECT_EQ(read_text(target), *c.old_text);
  }
  ASSERT_FALSE(out.temp.empty());
  EXPECT_EQ(fs::path(out.temp).parent_path(), fs::path(target).parent_path());
  EXPECT_EQ(folder_listing(dir.path()).size(), c.old_text ? 2u : 1u);

  if (c.commit) {
    EXPECT_TRUE(tabulon::commit_output_file(out));
  } else {
    tabulon::discard_output_file(out);
  }
  EXPECT_EQ(out.stream, nullptr);
  EXPECT_TRUE(out.temp.empty());
  if (c.new_text) {
    EXPECT_EQ(read_text(target), *c.new_text);
    EXPECT_EQ(folder_listing(dir.path()), Names{"game.dll"});
  } else {
    EXPECT_EQ(folder_listing(dir.path()), Names{});
  }
}

TEST(AtomicOutput, TheTargetChangesOnlyOnCommitAndNoTemporaryStays) {
  const WriteCase cases[] = {
      {"new target committed", std::nullopt, true, "new bytes"},
      {"new target discarded", std::nullopt, false, std::nullopt},
      {"longer old target replaced", "a much longer old content than the new one", true, "new bytes"},
      {"old target kept on discard", "old bytes", false, "old bytes"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_write(c);
  }
}

// ---------------------------------------------------------------------------
// Atomic output: targets refused before anything is written.

struct RefusalCase {
  const char* name;
  std::function<std::string(const TempDir&)> make_target;  // sets up the folder, gives the target
  int error;                                               // errno after the refusal
};

void check_refusal(const RefusalCase& c) {
  TempDir dir;
  const std::string target = c.make_target(dir);
  const Names before = folder_listing(dir.path());
  tabulon::OutputFile out;
  errno = 0;
  EXPECT_FALSE(tabulon::open_output_file(out, target));
  EXPECT_EQ(errno, c.error) << std::strerror(errno);
  EXPECT_EQ(out.stream, nullptr);
  EXPECT_TRUE(out.temp.empty());
  EXPECT_EQ(folder_listing(dir.path()), before);
  // Nothing was opened, so there is nothing to commit.
  EXPECT_FALSE(tabulon::commit_output_file(out));
  // Windows removes no read-only file with its folder.
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(dir.path())) {
    fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
}

std::string in_missing_folder(const TempDir& dir) { return dir.file("missing/game.dll"); }

std::string a_folder(const TempDir& dir) {
  fs::create_directory(dir.path() / "folder");
  return dir.file("folder");
}

std::string a_read_only_file(const TempDir& dir) {
  write_text(dir.path() / "game.dll", "old");
  fs::permissions(dir.path() / "game.dll", fs::perms::owner_read);
  return dir.file("game.dll");
}

#ifndef _WIN32
std::string a_name_too_long(const TempDir& dir) { return dir.file(std::string(252, 'b') + ".dat"); }
#endif

bool may_write_read_only_files() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0;
#endif
}

#ifndef _WIN32
size_t open_descriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A replaced file is released in the background: each target holds its new
// bytes as soon as its commit returns, and once released no replaced file
// keeps a descriptor open.
TEST(AtomicOutput, ReplacedFilesAreReleasedWithoutADescriptorLeft) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to count descriptors";
  TempDir dir;
  std::vector<std::string> targets;
  for (int i = 0; i < 20; ++i) {
    targets.push_back(dir.file("out" + std::to_string(i) + ".dll"));
    write_text(targets.back(), std::string(static_cast<size_t>(100000 + i), 'o'));
  }
  tabulon::wait_for_replaced_files();
  const size_t before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < targets.size(); ++i) {
      const std::string text = "round " + std::to_string(round) + " of " + std::to_string(i);
      ASSERT_TRUE(write_through(targets[i], text)) << std::strerror(errno);
      EXPECT_EQ(read_text(targets[i]), text);
    }
  }
  tabulon::wait_for_replaced_files();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(folder_listing(dir.path()).size(), targets.size());
}
#endif

TEST(AtomicOutput, TargetsThatCannotBeWrittenAreRefusedUpFront) {
  std::vector<RefusalCase> cases = {
      {"missing folder", in_missing_folder, ENOENT},
      {"folder", a_folder, EISDIR},
#ifndef _WIN32
      {"name too long", a_name_too_long, ENAMETOOLONG},
#endif
  };
  // Root may write read-only files.
  if (!may_write_read_only_files()) cases.push_back({"read-only file", a_read_only_file, EACCES});
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_refusal(c);
  }
}

TEST(AtomicOutput, AReadOnlyTargetKeepsItsBytes) {
  if (may_write_read_only_files()) GTEST_SKIP() << "root may write read-only files";
  TempDir dir;
  const std::string target = a_read_only_file(dir);
  EXPECT_FALSE(write_through(target, "new"));
  EXPECT_EQ(read_text(target), "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicOutput, AnOutputLeftOpenIsDiscardedWithItsObject) {
  TempDir dir;
  const std::string target = dir.file("game.dll");
  write_text(target, "old");
  {
    tabulon::OutputFile out;
    ASSERT_TRUE(tabulon::open_output_file(out, target));
    std::fputs("half", out.stream);
  }
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(folder_listing(dir.path()), Names{"game.dll"});
}

TEST(AtomicOutput, OpeningAgainDiscardsTheFirstTemporary) {
  TempDir dir;
  tabulon::OutputFile out;
  ASSERT_TRUE(tabulon::open_output_file(out, dir.file("a.dll")));
  ASSERT_TRUE(tabulon::open_output_file(out, dir.file("b.dll")));
  std::fputs("b", out.stream);
  ASSERT_TRUE(tabulon::commit_output_file(out));
  EXPECT_EQ(folder_listing(dir.path()), Names{"b.dll"});
}

TEST(AtomicOutput, DiscardKeepsErrno) {
  TempDir dir;
  tabulon::OutputFile out;
  ASSERT_TRUE(tabulon::open_output_file(out, dir.file("game.dll")));
  errno = ENOSPC;
  tabulon::discard_output_file(out);
  EXPECT_EQ(errno, ENOSPC);
}

#ifndef _WIN32
// The temporary name does not grow with the target's, so a name as long as
// the folder allows can still be written.
TEST(AtomicOutput, ANameAsLongAsAllowedIsWritten) {
  TempDir dir;
  const std::string target = dir.file(std::string(251, 'b') + ".dat");
  ASSERT_TRUE(write_through(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(folder_listing(dir.path()).size(), 1u);
}

TEST(AtomicOutput, AReplacedFileKeepsItsPermissions) {
  TempDir dir;
  const std::string target = dir.file("tool.dll");
  write_text(target, "old");
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::owner_exec;
  fs::permissions(target, mode);
  ASSERT_TRUE(write_through(target, "new"));
  EXPECT_EQ(fs::status(target).permissions(), mode);
}

// Renaming over a device would replace it with a regular file: it is
// written in place, and a full one fails on commit.
TEST(AtomicOutput, ADeviceIsWrittenInPlaceAndAFullOneFailsOnCommit) {
  tabulon::OutputFile out;
  ASSERT_TRUE(tabulon::open_output_file(out, "/dev/full"));
  EXPECT_TRUE(out.temp.empty());
  std::fputs("bytes", out.stream);
  EXPECT_FALSE(tabulon::commit_output_file(out));
  EXPECT_EQ(errno, ENOSPC);
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(write_through("/dev/null", "gone"));
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Writes `mib` MiB of `fill` in pieces of 4 MiB, offering each to
// write_back_early with `step`, and returns what was handed over after each
// piece.
std::vector<uint64_t> write_offering_writeback(tabulon::OutputFile& out, int mib, char fill,
                                               uint64_t step = tabulon::kWriteBackStep) {
  const std::string piece(4u << 20, fill);
  std::vector<uint64_t> handed;
  uint64_t written = 0;
  for (int i = 0; i < mib / 4; ++i) {
    EXPECT_EQ(std::fwrite(piece.data(), 1, piece.size(), out.stream), piece.size());
    written += piece.size();
    tabulon::write_back_early(out, written, step);
    handed.push_back(out.handed_to_disk);
  }
  return handed;
}

// Only where the commit would start the writeback anyway (ext4, renaming
// over a file) is it started as the bytes come, every 8 MiB or as often as
// the caller asks; a new target and a device are left to the system's own
// writeback.
TEST(AtomicOutput, WritebackStartsEarlyOnlyWhereTheCommitWouldStartIt) {
  constexpr uint64_t MiB = 1u << 20;
  TempDir dir;
  const std::string fresh = dir.file("new.dat");
  tabulon::OutputFile out;
  ASSERT_TRUE(tabulon::open_output_file(out, fresh));
  EXPECT_EQ(write_offering_writeback(out, 16, 'n'), (std::vector<uint64_t>{0, 0, 0, 0}));
  ASSERT_TRUE(tabulon::commit_output_file(out));

  ASSERT_TRUE(tabulon::open_output_file(out, "/dev/null"));
  EXPECT_EQ(write_offering_writeback(out, 16, 'z'), (std::vector<uint64_t>{0, 0, 0, 0}));
  ASSERT_TRUE(tabulon::commit_output_file(out));

  struct statfs fs {};
  ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type != 0xEF53) GTEST_SKIP() << "the test folder is not on ext4";
  const std::string replaced = dir.file("old.dat");
  write_text(replaced, "old");
  ASSERT_TRUE(tabulon::open_output_file(out, replaced));
  EXPECT_TRUE(out.writes_back_early);
  EXPECT_EQ(write_offering_writeback(out, 20, 'r'), (std::vector<uint64_t>{0, 8 * MiB, 8 * MiB, 16 * MiB, 16 * MiB}));
  ASSERT_TRUE(tabulon::commit_output_file(out));
  EXPECT_EQ(out.handed_to_disk, 0u);
  EXPECT_EQ(read_text(replaced), std::string(20 * MiB, 'r'));

  ASSERT_TRUE(tabulon::open_output_file(out, replaced));
  EXPECT_EQ(write_offering_writeback(out, 12, 's', MiB), (std::vector<uint64_t>{4 * MiB, 8 * MiB, 12 * MiB}));
  ASSERT_TRUE(tabulon::commit_output_file(out));
  EXPECT_EQ(read_text(replaced), std::string(12 * MiB, 's'));
}

// The pages of `path` that are in the page cache.
size_t cached_pages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct stat st {};
  fstat(fd, &st);
  const auto length = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((length + page - 1) / page);
  const bool known = mincore(map, length, resident.data()) == 0;
  munmap(map, length);
  return known ? static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }))
               : 0;
}

// The dirty pages of `path`, where the system tells (cachestat, Linux 6.5
// on); -1 where it does not.
int64_t dirty_pages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  uint64_t range[2] = {0, 0};  // the whole file
  uint64_t state[5] = {};      // cached, dirty, under writeback, evicted, recently evicted
  const bool told = syscall(451, fd, range, state, 0) == 0;
  close(fd);
  return told ? static_cast<int64_t>(state[1]) : -1;
}

// Where the commit starts the writeback, a large file that is to be
// replaced loses its cached pages while the new one is written, and keeps
// its bytes until the commit; a small one keeps its cache, and one whose
// pages are not yet written keeps them unwritten (they would be written
// only to be thrown away).
TEST(AtomicOutput, ALargeReplacedFileLosesItsCacheButNotItsBytes) {
  TempDir dir;
  struct statfs fs {};
  ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type != 0xEF53) GTEST_SKIP() << "the test folder is not on ext4";
  const std::string large = dir.file("large.dat");
  const std::string small = dir.file("small.dat");
  const std::string dirty = dir.file("dirty.dat");
  // A rebuilt DLL or .DEF file of a MiB loses its cache; one just under keeps it.
  const std::string mebibyte = dir.file("mebibyte.dat");
  const std::string under = dir.file("under.dat");
  const std::string old_bytes(9u << 20, 'o');
  write_text(large, old_bytes);
  write_text(small, "small and old");
  write_text(dirty, old_bytes);
  write_text(mebibyte, std::string(1u << 20, 'm'));
  write_text(under, std::string((1u << 20) - 1, 'u'));
  for (const std::string& path : {large, small, mebibyte, under}) {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fsync(fd);  // clean pages: only they can be dropped
    close(fd);
  }
  EXPECT_EQ(read_text(large), old_bytes);
  ASSERT_GT(cached_pages(large), 0u);
  ASSERT_GT(cached_pages(small), 0u);
  ASSERT_GT(cached_pages(mebibyte), 0u);
  ASSERT_GT(cached_pages(under), 0u);

  const int64_t dirty_before = dirty_pages(dirty);
  tabulon::OutputFile large_out;
  tabulon::OutputFile small_out;
  tabulon::OutputFile dirty_out;
  tabulon::OutputFile mebibyte_out;
  tabulon::OutputFile under_out;
  ASSERT_TRUE(tabulon::open_output_file(large_out, large));
  ASSERT_TRUE(tabulon::open_output_file(small_out, small));
  ASSERT_TRUE(tabulon::open_output_file(dirty_out, dirty));
  ASSERT_TRUE(tabulon::open_output_file(mebibyte_out, mebibyte));
  ASSERT_TRUE(tabulon::open_output_file(under_out, under));
  tabulon::wait_for_replaced_files();
  EXPECT_EQ(cached_pages(large), 0u);
  EXPECT_GT(cached_pages(small), 0u);
  EXPECT_EQ(cached_pages(mebibyte), 0u);
  EXPECT_GT(cached_pages(under), 0u);
  if (dirty_before > 0) {
    EXPECT_EQ(dirty_pages(dirty), dirty_before);  // not written back
  }
  EXPECT_EQ(read_text(large), old_bytes);
  std::fputs("new", large_out.stream);
  ASSERT_TRUE(tabulon::commit_output_file(large_out));
  EXPECT_EQ(read_text(large), "new");
  tabulon::discard_output_file(small_out);
  EXPECT_EQ(read_text(small), "small and old");
  tabulon::discard_output_file(dirty_out);
  EXPECT_EQ(read_text(dirty), old_bytes);
  tabulon::discard_output_file(mebibyte_out);
  EXPECT_EQ(read_text(mebibyte), std::string(1u << 20, 'm'));
  tabulon::discard_output_file(under_out);
}

// Renaming over a link would replace the link: the file it names is
// replaced, in its own folder, and the link stays.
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
  EXPECT_EQ(folder_listing(dir.path() / "real"), Names{"game.dll"});
  EXPECT_EQ(folder_listing(dir.path()), (Names{"game.dll", "real"}));
}

TEST(AtomicOutput, ADanglingLinkIsReplacedLikeANewFile) {
  TempDir dir;
  const fs::path link = dir.path() / "game.dll";
  fs::create_symlink(dir.path() / "nowhere" / "game.dll", link);
  ASSERT_TRUE(write_through(link.string(), "new"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_text(link), "new");
  EXPECT_EQ(folder_listing(dir.path()), Names{"game.dll"});
}
#endif

// ---------------------------------------------------------------------------
// System error text, in the form of perror.

std::string captured_perror(const char* name, int error) {
  testing::internal::CaptureStderr();
  errno = error;
  std::perror(name);
  return testing::internal::GetCapturedStderr();
}

std::string captured_print_system_error(const std::string& name, int error) {
  testing::internal::CaptureStderr();
  errno = error;
  tabulon::print_system_error(name);
  return testing::internal::GetCapturedStderr();
}

TEST(SystemErrorText, IsWhatPerrorPrints) {
  const struct {
    const char* name;  // the file name printed before the reason
    int error;         // errno when the error is printed
    int shown_as;      // the errno whose text perror gives for it
  } cases[] = {
      {"snd/missing.wav", ENOENT, ENOENT},
      {"b.dat", EACCES, EACCES},
      {"/dev/full", ENOSPC, ENOSPC},
      // Short reads and writes leave errno at 0: an I/O error, not "Success".
      {"short.wav", 0, EIO},
      {"", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.error));
    EXPECT_EQ(tabulon::system_error_text(c.error), std::strerror(c.shown_as));
    EXPECT_EQ(captured_print_system_error(c.name, c.error), captured_perror(c.name, c.shown_as));
  }
}

TEST(SystemErrorText, NoFileNameGivesTheReasonAlone) {
  EXPECT_EQ(captured_print_system_error("", ENOENT), std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(captured_print_system_error("a.wav", ENOENT), std::string("a.wav: ") + std::strerror(ENOENT) + "\n");
}

// ---------------------------------------------------------------------------
// Lengths of open files.

TEST(FileLength, IsTheWholeFileAndKeepsThePosition) {
  const struct {
    size_t size;    // bytes in the file
    long position;  // where the stream stands when the length is taken
  } cases[] = {{0, 0}, {10, 3}, {10, 10}, {70000, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, at " + std::to_string(c.position));
    TempDir dir;
    write_text(dir.path() / "f", std::string(c.size, 'x'));
    std::FILE* file = std::fopen(dir.file("f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, c.position, SEEK_SET), 0);
    EXPECT_EQ(tabulon::file_length_opened(file), static_cast<int64_t>(c.size));
    EXPECT_EQ(std::ftell(file), c.position);
    std::fclose(file);
  }
}

TEST(FileLength, NoFileHasNoLength) { EXPECT_EQ(tabulon::file_length_opened(nullptr), -1); }

#ifndef _WIN32
TEST(FileLength, APipeHasNoLength) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* reader = fdopen(ends[0], "rb");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(tabulon::file_length_opened(reader), -1);
  std::fclose(reader);
  close(ends[1]);
}

// A device is no regular file; one that seeks measures by its end.
TEST(FileLength, ASeekableDeviceMeasuresByItsEnd) {
  std::FILE* device = std::fopen("/dev/null", "rb");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(tabulon::file_length_opened(device), 0);
  EXPECT_EQ(std::ftell(device), 0);
  std::fclose(device);
}

// 64-bit lengths: a file of more than 4 GiB (sparse, so it costs no disk)
// measures as its whole length, not modulo 4 GiB.
TEST(FileLength, AFileBeyond4GiBMeasuresWhole) {
  TempDir dir;
  const fs::path path = dir.path() / "big";
  write_text(path, "");
  const uintmax_t size = (uintmax_t{5} << 30) + 7;
  std::error_code ec;
  fs::resize_file(path, size, ec);
  if (ec) GTEST_SKIP() << "cannot make a sparse 5 GiB file: " << ec.message();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(tabulon::file_length_opened(file), static_cast<int64_t>(size));
  std::fclose(file);
}
#endif

// ---------------------------------------------------------------------------
// Little-endian fields, against the bytes written out by hand.

TEST(LittleEndianFields, ReadAndWriteTheStoredBytes) {
  const struct {
    Bytes bytes;       // four bytes as stored
    uint32_t value16;  // the first two as a 16-bit field
    uint32_t value32;  // all four as a 32-bit field
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x00000000}, {{0x78, 0x56, 0x34, 0x12}, 0x5678, 0x12345678},
      {{0x4D, 0x5A, 0x90, 0x00}, 0x5A4D, 0x00905A4D}, {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFF},
      {{0x01, 0x80, 0x00, 0x80}, 0x8001, 0x80008001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(tabulon::read_int16_le_buf(c.bytes.data()), c.value16);
    EXPECT_EQ(tabulon::read_int32_le_buf(c.bytes.data()), c.value32);

    Bytes written(6, 0xEE);
    tabulon::write_int32_le_buf(written.data() + 1, c.value32);
    EXPECT_EQ(written, (Bytes{0xEE, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], 0xEE}));
    // A 16-bit field takes the low half of the value and leaves its neighbours.
    Bytes written16(4, 0xEE);
    tabulon::write_int16_le_buf(written16.data() + 1, c.value32);
    EXPECT_EQ(written16, (Bytes{0xEE, c.bytes[0], c.bytes[1], 0xEE}));
  }
}

}  // namespace
