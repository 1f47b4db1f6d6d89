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

#include <cstdint>
#include <cstdio>
#include <string>

namespace tabulon {

// How far apart write_back_early hands an output's bytes to the disk unless
// its caller says otherwise: small enough that a few of these steps spread
// the work over a large file, large enough that a file of small pieces
// makes few calls.
inline constexpr uint64_t kWriteBackStep = 8u << 20;

struct OutputFile {
  std::FILE* stream = nullptr;  // open between open and commit/discard
  std::string target;           // the file that commit replaces, a symbolic link resolved
  std::string temp;             // empty when the target is written in place
  bool writes_back_early = false;  // see write_back_early
  uint64_t handed_to_disk = 0;     // the bytes from the start that write_back_early handed over

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards an output that was neither committed nor discarded
};

// Opens the temporary file (or the target itself, see above). False, with
// errno set and nothing left behind, when the target may not be written or
// the temporary file cannot be created (missing or read-only folder). Where
// the commit starts the writeback (see write_back_early), a target of 1 MiB
// or more whose pages are all written then loses its cached pages in the
// background, its bytes kept, so that the new file's pages can reuse that
// memory.
bool open_output_file(OutputFile& out, const std::string& target);

// True when open_output_file would write `target` in place (a device, a
// pipe): such an output cannot be taken back once a byte is in it.
bool output_file_is_written_in_place(const std::string& target);

// Flushes and closes the stream and renames the temporary file over the
// target. False, with errno set, when any write, the close or the rename
// failed (or nothing was open); the temporary file is then removed and the
// target is left as it was.
bool commit_output_file(OutputFile& out);

// ext4 starts writing a file back when it is renamed over another one (so
// that a crash soon after cannot leave an empty file where the old one was).
// For a large output, that made the commit wait while every byte of it was
// handed to the disk, and the replaced file's blocks were then freed (and,
// on a file system mounted with `discard`, discarded) while the disk was
// busy with that writeback. Where a commit would start the writeback (ext4,
// a target that exists), this starts it for the bytes written so far, once
// `bytes_written` (the caller's count, some of which may still be in the
// stream's buffer) has grown by `step` since the last time; elsewhere it
// does nothing, and the bytes are left to the system's own writeback as any
// file's are. It does not wait for the writes to finish, and it changes no
// byte.
void write_back_early(OutputFile& out, uint64_t bytes_written, uint64_t step = kWriteBackStep);

// Closes the stream and removes the temporary file; the target and errno
// are left as they were.
void discard_output_file(OutputFile& out);

// The file that a commit replaced is released (its pages and blocks freed)
// in the background where the system allows, while the program goes on;
// this returns once every one so far is gone. The program's end waits for
// them too.
void wait_for_replaced_files();

}  // namespace tabulon
