#include "atomic_output.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dirsmith {
namespace {

#ifdef _WIN32
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
int open_exclusive(const char* path) { return _open(path, kCreateFlags, _S_IREAD | _S_IWRITE); }
int close_descriptor(int fd) { return _close(fd); }
std::FILE* stream_for(int fd) { return _fdopen(fd, "wb"); }
int current_pid() { return _getpid(); }
bool replace_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
// True when `path` exists and is something other than a regular file.
bool exists_as_special_file(const char* path) {
  struct _stat st {};
  return _stat(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
}
std::string resolve_link(const char* path) { return path; }
void copy_mode_of_target(int, const char*) {}
#else
int open_exclusive(const char* path) { return open(path, O_WRONLY | O_CREAT | O_EXCL, 0666); }
int close_descriptor(int fd) { return close(fd); }
std::FILE* stream_for(int fd) { return fdopen(fd, "wb"); }
int current_pid() { return static_cast<int>(getpid()); }
bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }
bool exists_as_special_file(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}
// Renaming over a symbolic link would replace the link itself; replace the
// file that it names instead. A dangling link is replaced like a new file.
std::string resolve_link(const char* path) {
  struct stat st {};
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return path;
  std::string result = resolved;
  std::free(resolved);
  return result;
}
// Keeps the permissions of a file that is being replaced.
void copy_mode_of_target(int fd, const char* target) {
  struct stat st {};
  if (stat(target, &st) == 0) (void)fchmod(fd, st.st_mode & 07777);
}
#endif

// A target that exists must be writable by us; one that does not exist yet
// is fine. Opening for update tests exactly that without changing it.
bool target_is_writable(const char* target) {
  std::FILE* probe = std::fopen(target, "r+b");
  if (probe != nullptr) {
    std::fclose(probe);
    return true;
  }
  return errno == ENOENT;
}

bool open_direct(OutputFile& out) {
  out.stream = std::fopen(out.target.c_str(), "wb");
  return out.stream != nullptr;
}

// The folder part of `target`, separator included; empty for a bare name.
std::string folder_of(const std::string& target) {
  const size_t separator = target.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : target.substr(0, separator + 1);
}

// The temporary lives in the target's folder, so the final rename never
// crosses file systems. Its name does not grow with the target's, so a
// target name at the file system's length limit can still be written.
std::string temporary_name(const std::string& target, int counter) {
  return folder_of(target) + ".dirsmith-" + std::to_string(current_pid()) + "-" +
         std::to_string(counter) + ".tmp";
}

bool open_temporary(OutputFile& out) {
  static int counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.temp = temporary_name(out.target, counter++);
    const int fd = open_exclusive(out.temp.c_str());
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    copy_mode_of_target(fd, out.target.c_str());
    out.stream = stream_for(fd);
    if (out.stream != nullptr) return true;
    close_descriptor(fd);
    std::remove(out.temp.c_str());
    break;
  }
  out.temp.clear();
  return false;
}

}  // namespace

bool open_output_file(OutputFile& out, const char* target) {
  out = OutputFile{};
  out.target = resolve_link(target);
  if (exists_as_special_file(out.target.c_str())) return open_direct(out);
  if (!target_is_writable(out.target.c_str())) return false;
  return open_temporary(out);
}

bool commit_output_file(OutputFile& out) {
  if (out.stream == nullptr) return false;
  bool ok = std::fflush(out.stream) == 0 && std::ferror(out.stream) == 0;
  ok = (std::fclose(out.stream) == 0) && ok;
  out.stream = nullptr;
  if (out.temp.empty()) return ok;
  if (ok) ok = replace_file(out.temp.c_str(), out.target.c_str());
  if (!ok) std::remove(out.temp.c_str());
  out.temp.clear();
  return ok;
}

void discard_output_file(OutputFile& out) {
  if (out.stream != nullptr) std::fclose(out.stream);
  out.stream = nullptr;
  if (!out.temp.empty()) std::remove(out.temp.c_str());
  out.temp.clear();
}

}  // namespace dirsmith
