#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "capture_output.h"
#include "sound_list.h"
#include "test_files.h"

namespace {

using testing_support::capture_output;
using testing_support::TempDir;
using testing_support::write_text;
using tonehoard::load_soundlist;
using tonehoard::ProgramOptions;
using tonehoard::read_soundlist;
using tonehoard::SoundFile;

struct Entry {
  std::string fname;
  int32_t sfxid;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries_of(const ProgramOptions& opts) {
  std::vector<Entry> entries;
  for (const SoundFile& f : opts.inp_files) entries.push_back({f.fname, f.sfxid});
  return entries;
}

class SoundList : public testing::Test {
 protected:
  void SetUp() override { tonehoard::verbose = 0; }
  void TearDown() override { tonehoard::verbose = 0; }
};

struct ListCase {
  const char* what;
  const char* text;
  std::vector<Entry> entries;
};

const ListCase LIST_CASES[] = {
    {"empty file", "", {}},
    {"header only", "boom.wav 1\n", {}},
    {"header only, no line feed", "boom.wav 1", {}},
    {"name, number and a third field", "h\nboom.wav 7 loud\n", {{"boom.wav", 7}}},
    {"no second field", "h\nboom.wav\n", {{"boom.wav", 0}}},
    {"a word as the second field", "h\nboom.wav loud\n", {{"boom.wav", 0}}},
    {"negative and trailing letters", "h\na.wav -1\nb.wav 12abc\n", {{"a.wav", -1}, {"b.wav", 12}}},
    {"blank lines anywhere", "h\n\n \t \na.wav 1\n\n\t\nb.wav 2\n \n", {{"a.wav", 1}, {"b.wav", 2}}},
    {"last line without line feed", "h\na.wav 1\nb.wav 2", {{"a.wav", 1}, {"b.wav", 2}}},
    {"CR LF line ends", "h\r\na.wav 1\r\nb.wav\r\n", {{"a.wav", 1}, {"b.wav", 0}}},
    {"leading blanks and tabs between", "h\n  \ta.wav\t\t3  x\n", {{"a.wav", 3}}},
    {"no comment syntax", "h\n# 4\n;x.wav 5\n", {{"#", 4}, {";x.wav", 5}}},
    {"repeated names stay", "h\na.wav 1\na.wav 2\n", {{"a.wav", 1}, {"a.wav", 2}}},
    {"control bytes other than blanks belong to the name", "h\nlong\x01name\x1fwith.wav\x0b" "5\n",
     {{"long\x01name\x1fwith.wav", 5}}},
    {"a blank far into a long line", "h\nabcdefghijklmnop\fq.wav 3\nabcdefghijklmnopqrstuvw\r\n",
     {{"abcdefghijklmnop", 0}, {"abcdefghijklmnopqrstuvw", 0}}},
};

TEST_F(SoundList, ReadsOneEntryPerLineAfterTheFirst) {
  for (const auto& c : LIST_CASES) {
    SCOPED_TRACE(c.what);
    ProgramOptions opts;
    std::istringstream in(c.text);
    EXPECT_EQ(read_soundlist(opts, in, "fx.txt"), 1);
    EXPECT_EQ(entries_of(opts), c.entries);
  }
}

// The entries of `text` read from a list file `name` in `dir`, and those
// that the stream reader gives for it, joined to the folder alike.
struct FileAndStream {
  std::vector<Entry> from_file;
  std::vector<Entry> from_stream;
};
FileAndStream read_both_ways(const TempDir& dir, const std::string& text, const std::string& name = "fx.txt") {
  write_text(dir.file(name), text);
  FileAndStream read;
  ProgramOptions from_file;
  EXPECT_EQ(load_soundlist(from_file, dir.file(name)), 1);
  read.from_file = entries_of(from_file);
  ProgramOptions from_stream;
  std::istringstream in(text);
  EXPECT_EQ(read_soundlist(from_stream, in, dir.file(name)), 1);
  read.from_stream = entries_of(from_stream);
  return read;
}

// A list file is read in large pieces, not line by line: every case reads
// from a file as from a stream.
TEST_F(SoundList, AFileReadsAsAStream) {
  TempDir dir;
  for (const auto& c : LIST_CASES) {
    SCOPED_TRACE(c.what);
    const FileAndStream read = read_both_ways(dir, c.text);
    std::vector<Entry> joined = c.entries;
    for (Entry& e : joined) e.fname = dir.file(e.fname);
    EXPECT_EQ(read.from_file, joined);
    EXPECT_EQ(read.from_stream, joined);
  }
}

// Lines that a piece of the file ends inside, at every place near the end
// of the first 64 KiB: in a name, in a number, between CR and LF, in the
// last line without a line feed; a line longer than two pieces; and a list
// of many entries, which are made room for at once.
TEST_F(SoundList, LinesAcrossThePiecesOfAFile) {
  TempDir dir;
  const std::string tail = "ab.wav 12\r\n\tc.wav\t-3 x\n\nlast.wav 7";
  for (size_t shift = 0; shift < 48; ++shift) {
    SCOPED_TRACE(shift);
    const std::string header(65536 - 24 + shift, 'h');
    const FileAndStream read = read_both_ways(dir, header + "\n" + tail);
    EXPECT_EQ(read.from_file, (std::vector<Entry>{{dir.file("ab.wav"), 12}, {dir.file("c.wav"), -3},
                                                  {dir.file("last.wav"), 7}}));
    EXPECT_EQ(read.from_file, read.from_stream);
  }
  const std::string long_name(150000, 'n');
  FileAndStream read = read_both_ways(dir, "h\na.wav 1\n" + long_name + " 2\nb.wav 3");
  EXPECT_EQ(read.from_file, (std::vector<Entry>{{dir.file("a.wav"), 1}, {dir.file(long_name), 2}, {dir.file("b.wav"), 3}}));

  std::string many = "header\n";
  std::vector<Entry> expected;
  for (int i = 0; i < 30000; ++i) {
    const std::string name = std::string(i % 23, 'x') + std::to_string(i) + ".wav";
    many += name + (i % 3 == 0 ? "\r\n" : " " + std::to_string(i) + "\n") + (i % 5 == 0 ? "\n" : "");
    expected.push_back({dir.file("sub/" + name), i % 3 == 0 ? 0 : i});
  }
  std::filesystem::create_directories(dir.path() / "sub");
  read = read_both_ways(dir, many, "sub/list.txt");
  EXPECT_EQ(read.from_file, expected);
  EXPECT_EQ(read.from_file, read.from_stream);
}

TEST_F(SoundList, JoinsEntriesToTheListsFolderWithASlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"sounds\\fx.txt", "sounds/boom.wav"},
      {"fx.txt", "boom.wav"},
      {"/fx.txt", "/boom.wav"},
      {"a/b\\fx.txt", "a/b/boom.wav"},
  };
  for (const auto& [list, expected] : cases) {
    ProgramOptions opts;
    std::istringstream in("header\nboom.wav 3\n");
    ASSERT_EQ(read_soundlist(opts, in, list), 1);
    EXPECT_EQ(entries_of(opts), (std::vector<Entry>{{expected, 3}})) << list;
  }
  // Folders of the entry stay below the list's folder; an absolute entry is joined too.
  ProgramOptions opts;
  std::istringstream in("header\nsub/x.wav\n/abs.wav\n");
  ASSERT_EQ(read_soundlist(opts, in, "a/list.txt"), 1);
  EXPECT_EQ(entries_of(opts), (std::vector<Entry>{{"a/sub/x.wav", 0}, {"a//abs.wav", 0}}));
}

TEST_F(SoundList, SfxidIsTheLeadingNumberClampedTo32Bits) {
  const std::pair<const char*, int32_t> cases[] = {
      {"7", 7},
      {"+5", 5},
      {"-1", -1},
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"--1", 0},
      {"0x10", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
      {"-99999999999999999999999", -2147483647 - 1},
  };
  for (const auto& [field, expected] : cases) EXPECT_EQ(tonehoard::parse_sfxid(field), expected) << field;
}

TEST_F(SoundList, VerboseModePrintsEachEntryAsWritten) {
  tonehoard::verbose = 1;
  ProgramOptions opts;
  std::istringstream in("header\nboom.wav 3\n\nsub/click.wav -1 x\n");
  const auto read = capture_output([&] { return read_soundlist(opts, in, "snd/fx.txt"); });
  ASSERT_EQ(read.result, 1);
  EXPECT_EQ(read.out, "boom.wav sfxid=3\n\nsub/click.wav sfxid=-1\n\n");
  EXPECT_EQ(read.err, "");
}

TEST_F(SoundList, AppendsToTheEntriesAlreadyThere) {
  ProgramOptions opts;
  opts.inp_files.push_back({"old.wav", 9});
  std::istringstream in("header\nnew.wav 1\n");
  ASSERT_EQ(read_soundlist(opts, in, "fx.txt"), 1);
  EXPECT_EQ(entries_of(opts), (std::vector<Entry>{{"old.wav", 9}, {"new.wav", 1}}));
}

TEST_F(SoundList, LoadsAFileAndReportsOneThatCannotBeOpened) {
  TempDir dir;
  write_text(dir.file("fx.txt"), "header\nboom.wav 3\n");
  ProgramOptions opts;
  ASSERT_EQ(load_soundlist(opts, dir.file("fx.txt")), 1);
  EXPECT_EQ(entries_of(opts), (std::vector<Entry>{{dir.file("boom.wav"), 3}}));

  ProgramOptions missing;
  missing.inp_files.push_back({"old.wav", 9});
  const auto loaded = capture_output([&] { return load_soundlist(missing, dir.file("none.txt")); });
  EXPECT_EQ(loaded.result, 0);
  EXPECT_EQ(loaded.out, "");
  EXPECT_EQ(loaded.err,
            dir.file("none.txt") + ": " + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(entries_of(missing), (std::vector<Entry>{{"old.wav", 9}}));
}

// Hands out `text`, then fails the next read the way a file stream does on a
// failed read: errno set, and an exception that the stream turns into badbit.
class FailingAfterText : public std::streambuf {
 public:
  explicit FailingAfterText(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override {
    errno = EIO;
    throw std::ios_base::failure("read error");
  }

 private:
  std::string text_;
};

TEST_F(SoundList, ReadErrorInTheMiddleFailsTheWholeList) {
  tonehoard::verbose = 1;
  FailingAfterText buffer("header\na.wav 1\nb.wav 2\nc.wa");
  std::istream in(&buffer);
  ProgramOptions opts;
  opts.inp_files.push_back({"old.wav", 9});
  const auto read = capture_output([&] { return read_soundlist(opts, in, "snd/fx.txt"); });
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.err, std::string("snd/fx.txt: ") + std::strerror(EIO) + "\n");
  // The lines read before the error were shown, but none of them is kept.
  EXPECT_EQ(read.out, "a.wav sfxid=1\n\nb.wav sfxid=2\n\n");
  EXPECT_EQ(entries_of(opts), (std::vector<Entry>{{"old.wav", 9}}));
}

#ifndef _WIN32
// A folder opens like a file on Linux and fails on its first read: a real read
// error through the file stream, with its own errno.
TEST_F(SoundList, FolderAsTheListFailsOnItsFirstRead) {
  TempDir dir;
  ProgramOptions opts;
  const auto loaded = capture_output([&] { return load_soundlist(opts, dir.path().string()); });
  EXPECT_EQ(loaded.result, 0);
  EXPECT_EQ(loaded.out, "");
  EXPECT_EQ(loaded.err,
            dir.path().string() + ": " + std::strerror(EISDIR) + "\n");
  EXPECT_TRUE(opts.inp_files.empty());
}
#endif

}  // namespace
