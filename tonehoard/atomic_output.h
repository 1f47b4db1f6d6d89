#pragma once

// An output file that appears whole or not at all. The bytes go to a
// temporary file beside the target (same folder, so the final rename never
// crosses file systems); only when all of them were written and the file was
// closed does the temporary file replace the target. On failure it is
// removed, and an older file of the target's name stays as it was.
//
// A symbolic link as the target keeps pointing where it did: the file it
// names is the one replaced. A target that exists and is not a regular file
// (a device such as /dev/null, a pipe) cannot be replaced that way and is
// written in place. A file that may not be written is refused (EACCES), as
// rewriting it in place would be, although a rename could replace it.

#include <cstdio>
#include <string>

namespace tonehoard {

struct AtomicOutput {
  std::string target;         // the file to replace, with a symbolic link resolved
  std::string temp_name;      // empty when the target is written in place
  std::FILE* file = nullptr;  // open between open and commit/discard

  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();  // discards an output that was neither committed nor discarded
};

// Creates the temporary file for `target`. False, with errno set and
// nothing created, when that fails.
bool open_atomic_output(AtomicOutput& out, const std::string& target);

// Closes the file and moves it over the target. False, with errno set, when
// the close or the move fails; the temporary file is then removed.
bool commit_atomic_output(AtomicOutput& out);

// Closes the file and removes the temporary file; errno is kept.
void discard_atomic_output(AtomicOutput& out);

}  // namespace tonehoard
