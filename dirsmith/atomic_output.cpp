#include "atomic_output.h"

#include <cerrno>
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
int current_pid() { return _getpid(); }
bool replace_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
int open_exclusive(const char* path) { return open(path, O_WRONLY | O_CREAT | O_EXCL, 0666); }
int current_pid() { return static_cast<int>(getpid()); }
bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }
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

// Keeps the permissions of a file that is being replaced.
void copy_mode_of_target(int fd, const char* target) {
#ifndef _WIN32
  struct stat st {};
  if (stat(target, &st) == 0) (void)fchmod(fd, st.st_mode & 07777);
#else
  (void)fd;
  (void)target;
#endif
}

}  // namespace

bool open_output_file(OutputFile& out, const char* target) {
  out = OutputFile{};
  out.target = target;
  if (!target_is_writable(target)) return false;
  static int counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.temp = out.target + ".tmp" + std::to_string(current_pid()) + "_" + std::to_string(counter++);
    const int fd = open_exclusive(out.temp.c_str());
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    copy_mode_of_target(fd, target);
#ifdef _WIN32
    out.stream = _fdopen(fd, "wb");
#else
    out.stream = fdopen(fd, "wb");
#endif
    if (out.stream == nullptr) {
#ifdef _WIN32
      _close(fd);
#else
      close(fd);
#endif
      std::remove(out.temp.c_str());
      return false;
    }
    return true;
  }
  return false;
}

bool commit_output_file(OutputFile& out) {
  if (out.stream == nullptr) return false;
  bool ok = std::fflush(out.stream) == 0 && std::ferror(out.stream) == 0;
  ok = (std::fclose(out.stream) == 0) && ok;
  out.stream = nullptr;
  if (ok) ok = replace_file(out.temp.c_str(), out.target.c_str());
  if (!ok) std::remove(out.temp.c_str());
  return ok;
}

void discard_output_file(OutputFile& out) {
  if (out.stream != nullptr) std::fclose(out.stream);
  out.stream = nullptr;
  if (!out.temp.empty()) std::remove(out.temp.c_str());
}

}  // namespace dirsmith
