#pragma once

#include <cstdio>
#include <string>

namespace dirsmith {

// An output file that appears under its name only when it is complete.
// The bytes go to a temporary file in the target's folder; commit renames
// it over the target, so a failed run never leaves a truncated file and an
// in-place rebuild never destroys its input before the new file is whole.
//
// A target that exists but is no regular file (a device such as /dev/null,
// a pipe) cannot be replaced by renaming without destroying it, so it is
// written directly. A symbolic link is followed: the file it names is
// replaced, and the link stays.
struct OutputFile {
  std::FILE* stream = nullptr;
  std::string target;  // the file that commit replaces
  std::string temp;    // empty when the target is written directly
};

// Opens the temporary file (or the target itself, see above). False when
// the target exists but cannot be written, or when the temporary cannot be
// created (missing folder, read-only folder); nothing is left behind then.
bool open_output_file(OutputFile& out, const char* target);

// Flushes and closes the stream and renames the temporary over the target.
// False when any write, the close or the rename failed; the temporary is
// removed and the target is left as it was.
bool commit_output_file(OutputFile& out);

// Closes and removes the temporary; the target is left as it was.
void discard_output_file(OutputFile& out);

}  // namespace dirsmith
