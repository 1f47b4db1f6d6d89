#pragma once

// Which bank names may be used as file names as they are. A name is safe
// when it is a plain file name on both Linux and Windows: not empty, not "."
// or "..", no '/', '\', ':', '*', '?', '"', '<', '>', '|', blank space or
// control character, no dot at its end, and not a name that Windows
// reserves for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an
// extension: "nul.wav"). Bytes 0x80-0xFF are kept; the Windows build also
// refuses a name that its code page cannot carry to the file system and back.

#include <string>

namespace tonehoard {

bool is_safe_file_name(const std::string& name);

// `name` with ASCII letters in lower case: names equal after this would
// name one file on a file system that ignores case.
std::string fold_name_case(const std::string& name);

// A safe name derived from an unsafe one, at most `max_length` bytes (at
// least 4): every refused character becomes '_', a reserved device name
// gets a leading '_', trailing dots become '_', and an empty name becomes
// "_". `attempt` 0 gives the plain form; attempt k > 0 puts "~<k+1>" before
// the extension, for a name that another record already uses.
std::string make_substitute_name(const std::string& name, size_t max_length, unsigned attempt);

}  // namespace tonehoard
