#pragma once

// An output file that appears under its name only when it is complete. The
// bytes go to a temporary file in the target's folder (so the final rename
// never crosses file systems); commit renames it over the target. A failed
// run never leaves a truncated file behind, an older file of the target's
// name stays as it was, and an in-place rebuild never destroys its input
// before the new file is whole.
//
// A symbolic link as the target keeps pointing where it did: the file it
// names is the one replaced (a dangling link is replaced like a new file). A
// target that exists and is not a regular file (a device such as /dev/null,
// a pipe) cannot be replaced by renaming without destroying it, so it is
// written in place. What rewriting in place would refuse is refused up
// front, although a rename could replace it: a folder (EISDIR) and a file
// that may not be written (EACCES). A replaced file keeps its permission
// bits.
//
// Every failure leaves errno saying why, for the caller's message.

#include <cstdio>
#include <string>

namespace tabulon {

struct OutputFile {
  std::FILE* stream = nullptr;  // open between open and commit/discard
  std::string target;           // the file that commit replaces, a symbolic link resolved
  std::string temp;             // empty when the target is written in place

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards an output that was neither committed nor discarded
};

// Opens the temporary file (or the target itself, see above). False, with
// errno set and nothing left behind, when the target may not be written or
// the temporary file cannot be created (missing or read-only folder).
bool open_output_file(OutputFile& out, const std::string& target);

// True when open_output_file would write `target` in place (a device, a
// pipe): such an output cannot be taken back once a byte is in it.
bool output_file_is_written_in_place(const std::string& target);

// Flushes and closes the stream and renames the temporary file over the
// target. False, with errno set, when any write, the close or the rename
// failed (or nothing was open); the temporary file is then removed and the
// target is left as it was.
bool commit_output_file(OutputFile& out);

// Closes the stream and removes the temporary file; the target and errno
// are left as they were.
void discard_output_file(OutputFile& out);

// The file that a commit replaced is released (its pages and blocks freed)
// in the background where the system allows, while the program goes on;
// this returns once every one so far is gone. The program's end waits for
// them too.
void wait_for_replaced_files();

}  // namespace tabulon
