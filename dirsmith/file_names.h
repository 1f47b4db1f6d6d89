#pragma once

#include <memory>

namespace dirsmith {

// A NUL-terminated text that its holder owns; null means absent.
using OwnedText = std::unique_ptr<char[]>;

// A new copy of `text`; null when `text` is null or memory ran out.
OwnedText copy_text(const char* text);

// Both '/' and '\' separate folders, whatever the host: the names come from
// command lines and .MAP files written on either platform.

// The name after its folder: "out/game.dll" gives "game.dll".
OwnedText file_name_strip_path(const char* fname);

// The name without folder and extension: "out/game.dll" gives "game". The
// dot only counts with at least two characters before it, so "a.dll" and
// ".dll" stay whole and "a.b.c" gives "a.b".
OwnedText file_name_strip_to_body(const char* fname);

// The name with its extension replaced by `ext` (given without the dot):
// "game.exe" gives "game.dll". The last dot only starts an extension when at
// least one character stands between the last separator and it, or, in a
// name without separator, at least two before it: so "dir/a.exe" gives
// "dir/a.dll" but "a.exe" gives "a.exe.dll", ".cfg" and "dir/.cfg" keep
// their dot, and "dir.old/game" gives "dir.old/game.dll".
OwnedText file_name_change_extension(const char* fname, const char* ext);

}  // namespace dirsmith
