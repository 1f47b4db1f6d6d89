#include "common/atomic_output.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tabulon {
namespace {

enum class TargetKind { missing, regular, folder, special };

#ifdef _WIN32
int current_pid() { return _getpid(); }

// Created exclusively, so that a file of that name that already exists
// (another run's temporary file, say) is never written into.
int create_exclusive(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int close_descriptor(int fd) { return _close(fd); }
std::FILE* stream_for(int fd) { return _fdopen(fd, "wb"); }
void copy_mode_of_target(int, const char*) {}

// A file that exists and may not be written is refused with EACCES.
bool may_write(const char* path) { return _access(path, 2) == 0 || errno == ENOENT; }

// rename() on Windows refuses to replace an existing file.
bool replace_file(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

TargetKind kind_of(const char* path) {
  struct _stat64 st {};
  if (_stat64(path, &st) != 0) return TargetKind::missing;
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return TargetKind::folder;
  return (st.st_mode & _S_IFMT) == _S_IFREG ? TargetKind::regular : TargetKind::special;
}
#else
int current_pid() { return static_cast<int>(getpid()); }
int create_exclusive(const char* path) { return open(path, O_WRONLY | O_CREAT | O_EXCL, 0666); }
int close_descriptor(int fd) { return close(fd); }
std::FILE* stream_for(int fd) { return fdopen(fd, "wb"); }

// A replaced file keeps its permission bits, as it would if it had been
// rewritten in place.
void copy_mode_of_target(int fd, const char* target) {
  struct stat st {};
  if (stat(target, &st) == 0) (void)fchmod(fd, st.st_mode & 07777);
}

bool may_write(const char* path) { return access(path, W_OK) == 0 || errno == ENOENT; }
bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

TargetKind kind_of(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return TargetKind::missing;
  if (S_ISDIR(st.st_mode)) return TargetKind::folder;
  return S_ISREG(st.st_mode) ? TargetKind::regular : TargetKind::special;
}
#endif

// Renaming over a symbolic link would replace the link itself; the file that
// it names is replaced instead, as writing through the link would do.
std::string resolve_link(const std::string& target) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return target;
  const auto resolved = std::filesystem::weakly_canonical(target, ec);
  return ec ? target : resolved.string();
}

// The folder part of `target`, separator included; empty for a bare name.
// Both programs take '/' and '\' as folder separators.
std::string folder_of(const std::string& target) {
  const size_t separator = target.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : target.substr(0, separator + 1);
}

// "<folder>/.tabulon-<pid>-<n>.tmp". Its length does not grow with the
// target's name, so a target whose name is as long as a folder allows can
// still be written.
std::string temporary_name(const std::string& target, unsigned counter) {
  return folder_of(target) + ".tabulon-" + std::to_string(current_pid()) + "-" + std::to_string(counter) +
         ".tmp";
}

bool open_in_place(OutputFile& out) {
  out.stream = std::fopen(out.target.c_str(), "wb");
  return out.stream != nullptr;
}

bool open_temporary(OutputFile& out) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(out.target, counter++);
    errno = 0;
    const int fd = create_exclusive(name.c_str());
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    copy_mode_of_target(fd, out.target.c_str());
    out.stream = stream_for(fd);
    if (out.stream == nullptr) {
      const int saved = errno;
      close_descriptor(fd);
      std::remove(name.c_str());
      errno = saved;
      return false;
    }
    out.temp = std::move(name);
    return true;
  }
  return false;  // errno is EEXIST
}

}  // namespace

OutputFile::~OutputFile() { discard_output_file(*this); }

bool open_output_file(OutputFile& out, const std::string& target) {
  discard_output_file(out);
  out.target = resolve_link(target);
  switch (kind_of(out.target.c_str())) {
    case TargetKind::special:
      return open_in_place(out);
    case TargetKind::folder:
      errno = EISDIR;
      return false;
    case TargetKind::missing:
    case TargetKind::regular:
      break;
  }
  if (!may_write(out.target.c_str())) return false;
  return open_temporary(out);
}

bool output_file_is_written_in_place(const std::string& target) {
  return kind_of(resolve_link(target).c_str()) == TargetKind::special;
}

bool commit_output_file(OutputFile& out) {
  if (out.stream == nullptr) {
    errno = EBADF;
    return false;
  }
  // Short writes at the end of a file may leave errno at 0; the first error
  // is the one reported.
  errno = 0;
  bool ok = std::fflush(out.stream) == 0 && std::ferror(out.stream) == 0;
  int error = errno;
  if (std::fclose(out.stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  out.stream = nullptr;
  if (ok && !out.temp.empty()) {
    ok = replace_file(out.temp.c_str(), out.target.c_str());
    error = errno;
  }
  if (!ok && !out.temp.empty()) std::remove(out.temp.c_str());
  out.temp.clear();
  errno = error;
  return ok;
}

void discard_output_file(OutputFile& out) {
  const int saved = errno;
  if (out.stream != nullptr) std::fclose(out.stream);
  out.stream = nullptr;
  if (!out.temp.empty()) std::remove(out.temp.c_str());
  out.temp.clear();
  errno = saved;
}

}  // namespace tabulon
