/*
 * Checks helpers that swap a file name's extension, cut the name to its body or drop its folder.
 * Each table row feeds one input to all three, and a second test covers other extensions and null
 * names.
 */
#include <gtest/gtest.h>

#include <string>

#include "file_names.h"

namespace {

using dirsmith::OwnedText;

// Building a std::string from a null pointer is undefined, so an absent result becomes a marker
// that matches no expected value in the table.
std::string text_of(const OwnedText& text) { return text == nullptr ? "<absent>" : text.get(); }

struct NameCase {
  const char* fname;
  const char* changed;   // with the extension "dll"
  // One character before the dot suffices for the changed name only behind a folder, and never for
  // the body: "dir/a.exe" gives "dir/a.dll" but body "a.exe", while plain "a.exe" gives
  // "a.exe.dll".
  const char* body;      // without folder and extension
  const char* stripped;  // without folder
};

// Both separators count, the later one wins, and a dot only starts an
// extension with enough characters before it.
const NameCase kNameCases[] = {
    {"game.exe", "game.dll", "game", "game.exe"},
    {"dir/a.exe", "dir/a.dll", "a.exe", "a.exe"},
    {"a.exe", "a.exe.dll", "a.exe", "a.exe"},
    {"ab.dll", "ab.dll", "ab", "ab.dll"},
    {".cfg", ".cfg.dll", ".cfg", ".cfg"},
    {"dir/.cfg", "dir/.cfg.dll", ".cfg", ".cfg"},
    {"dir.old/game", "dir.old/game.dll", "game", "game"},
    {"a.b.c", "a.b.dll", "a.b", "a.b.c"},
    {"game", "game.dll", "game", "game"},
    {"src\\game.exe", "src\\game.dll", "game", "game.exe"},
    {"c:\\x/y\\lib.so.dll", "c:\\x/y\\lib.so.dll", "lib.so", "lib.so.dll"},
    {"a/b\\c/d.e", "a/b\\c/d.dll", "d.e", "d.e"},
    {"dir/", "dir/.dll", "", ""},
    {"", ".dll", "", ""},
};

TEST(FileNames, DeriveNamesByTheSeparatorAndDotRules) {
  for (const auto& c : kNameCases) {
    SCOPED_TRACE(c.fname);
    EXPECT_EQ(text_of(dirsmith::file_name_change_extension(c.fname, "dll")), c.changed);
    EXPECT_EQ(text_of(dirsmith::file_name_strip_to_body(c.fname)), c.body);
    EXPECT_EQ(text_of(dirsmith::file_name_strip_path(c.fname)), c.stripped);
  }
}

TEST(FileNames, OtherExtensionsAndAbsentNames) {
  EXPECT_EQ(text_of(dirsmith::file_name_change_extension("out/lib.dll", "def")), "out/lib.def");
  // An empty extension still leaves the dot in place.
  EXPECT_EQ(text_of(dirsmith::file_name_change_extension("game.exe", "")), "game.");
  // Null in must give null out, not empty text, so these compare the pointer itself.
  EXPECT_EQ(dirsmith::file_name_change_extension(nullptr, "dll"), nullptr);
  EXPECT_EQ(dirsmith::file_name_strip_to_body(nullptr), nullptr);
  EXPECT_EQ(dirsmith::file_name_strip_path(nullptr), nullptr);
  EXPECT_EQ(dirsmith::copy_text(nullptr), nullptr);
}

}  // namespace
