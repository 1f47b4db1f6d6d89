#pragma once

// File-name operations. Both '/' and '\' separate folders, and the later of
// the last '/' and the last '\' is the one that counts.

#include <string>

namespace tonehoard {

// The folder part, without the separator: "dir\sub/name" gives "dir\sub";
// a name without separator, or with one only in the first place, gives "".
std::string file_name_get_path(const std::string& fname);

// The part after the folder: "dir\sub/name" gives "name".
std::string file_name_strip_path(const std::string& fname);

// Replaces everything after the last '.' (anywhere in the name, folders
// included) by `ext`, or appends '.' and `ext` when there is no dot:
// "a" and "a." give "a.dat", ".wav" gives ".dat".
std::string file_name_change_extension(const std::string& fname, const std::string& ext);

}  // namespace tonehoard
