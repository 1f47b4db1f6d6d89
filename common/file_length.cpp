/*
 * Measures files and moves streams behind one set of helpers for Windows and POSIX. An open
 * stream's length comes from its file status where that describes a regular file; otherwise the
 * stream is sought to its end and back. A length of -1 reports failure throughout.
 */
#include "common/file_length.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace tabulon {
namespace {

#ifdef _WIN32
using FileStatus = struct _stat64;
bool is_regular(const FileStatus& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
int status_of_open(std::FILE* file, FileStatus& st) { return _fstat64(_fileno(file), &st); }
int status_of_named(const char* fname, FileStatus& st) { return _stat64(fname, &st); }
#else
using FileStatus = struct stat;
bool is_regular(const FileStatus& st) { return S_ISREG(st.st_mode); }
int status_of_open(std::FILE* file, FileStatus& st) { return fstat(fileno(file), &st); }
int status_of_named(const char* fname, FileStatus& st) { return stat(fname, &st); }
#endif

// A regular file's length without moving the stream: one call instead of
// three seeks, which counts when a run opens thousands of small samples.
int64_t regular_file_length(std::FILE* file) {
  FileStatus st{};
  if (status_of_open(file, st) != 0 || !is_regular(st)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t tell_position(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

bool seek_position(std::FILE* file, int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, offset, whence) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

// Anything else that can seek (a device) measures by its end.
int64_t length_by_seeking(std::FILE* file) {
  const int64_t position = tell_position(file);
  // A pipe fails here, before anything has moved.
  if (position < 0 || !seek_position(file, 0, SEEK_END)) return -1;
  const int64_t length = tell_position(file);
  // A stream that cannot return to its old position counts as a failure, even with the length
  // known, since the caller would read on from the wrong place.
  if (!seek_position(file, position, SEEK_SET)) return -1;
  return length;
}

}  // namespace

bool seek_file_to(std::FILE* file, uint64_t offset) {
  // The range check must come first: 2^63 would turn negative in the cast.
  return offset <= static_cast<uint64_t>(INT64_MAX) && seek_position(file, static_cast<int64_t>(offset), SEEK_SET);
}

int64_t regular_file_length_named(const char* fname) {
  FileStatus st{};
  // A symbolic link is followed on POSIX, so the file it names is measured.
  if (status_of_named(fname, st) != 0 || !is_regular(st)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t regular_file_length_opened(std::FILE* file) { return file == nullptr ? -1 : regular_file_length(file); }

int64_t file_length_opened(std::FILE* file) {
  if (file == nullptr) return -1;
  const int64_t length = regular_file_length(file);
  // 0 is a valid length, so an empty regular file is not measured again by seeking.
  return length >= 0 ? length : length_by_seeking(file);
}

}  // namespace tabulon
