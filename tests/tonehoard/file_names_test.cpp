/*
 * Checks with tables of names how a file name is split into folder and name and how its extension
 * is replaced, including empty parts.
 */
#include <gtest/gtest.h>

#include "file_names.h"

namespace {

using tonehoard::file_name_change_extension;
using tonehoard::file_name_get_path;
using tonehoard::file_name_strip_path;

// The separator belongs to neither part, so "/name" gives an empty path, just as "name" does.
struct PathCase {
  const char* fname;
  const char* path;
  const char* stripped;
};

TEST(FileNames, SplitAtTheLaterOfTheLastSlashAndBackslash) {
  const PathCase cases[] = {
      {"dir\\sub/name", "dir\\sub", "name"},
      {"dir/sub\\name", "dir/sub", "name"},
      {"name", "", "name"},
      {"/name", "", "name"},
      {"\\name", "", "name"},
      {"a/b/c.wav", "a/b", "c.wav"},
      {"dir/", "dir", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_get_path(c.fname), c.path) << c.fname;
    EXPECT_EQ(file_name_strip_path(c.fname), c.stripped) << c.fname;
  }
}

// Everything after the last dot goes, even across a slash: "snd.d/boom" loses "d/boom" and becomes
// "snd.dat". Without a dot, one is added.
TEST(FileNames, ChangeExtensionReplacesAfterTheLastDotAnywhere) {
  const std::pair<const char*, const char*> cases[] = {
      {"a", "a.dat"},
      {"a.", "a.dat"},
      {".wav", ".dat"},
      {"x.y.wav", "x.y.dat"},
      {"boom", "boom.dat"},
      // The dot of a folder counts too when the name itself has none.
      {"snd.d/boom", "snd.dat"},
  };
  for (const auto& [fname, expected] : cases) {
    EXPECT_EQ(file_name_change_extension(fname, "dat"), expected) << fname;
  }
}

}  // namespace
