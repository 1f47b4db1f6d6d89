#pragma once

// What stands at a path, seen without following a symbolic link, and the
// few changes the unpacker makes to a folder. On Windows a reparse point
// (a symbolic link or a junction) counts as a link.

#include <string>

namespace tonehoard {

enum class EntryKind { missing, file, folder, link, other };

// The kind of the entry at `path` itself; a link is reported as a link
// whatever it points at. `missing` also when the path cannot be examined.
EntryKind find_entry_kind(const std::string& path);

// Removes the link, file or special file at `path` (never a folder's
// contents); false, with errno set, when that fails.
bool remove_entry(const std::string& path, EntryKind kind);

// Creates the folder `path` (its parent must exist); false, with errno set,
// when that fails.
bool make_folder(const std::string& path);

}  // namespace tonehoard
