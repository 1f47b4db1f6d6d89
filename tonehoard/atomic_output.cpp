#include "atomic_output.h"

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

namespace tonehoard {

namespace {

int current_process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Creates `name` exclusively, so that a file of that name that already exists
// (another run's temporary file, say) is never written into.
std::FILE* create_new_file(const std::string& name, const std::string& target) {
#ifdef _WIN32
  (void)target;
  const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return nullptr;
  // A bank that is replaced keeps its permission bits, as it did when it was
  // rewritten in place.
  struct stat old_file;
  if (stat(target.c_str(), &old_file) == 0) (void)fchmod(fd, old_file.st_mode & 07777);
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
#endif
  return file;
}

bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // rename() on Windows refuses to replace an existing file.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool is_special_file(const std::string& name) {
  std::error_code ec;
  const auto status = std::filesystem::status(name, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

// "<folder>/<name>.<pid>-<n>.tmp": beside the target, so that the rename
// stays on one file system, and named after it. The target's name is cut so
// that the temporary name stays short enough for a folder even when the
// target's own name is as long as a folder allows.
std::string temp_name_for(const std::string& target, unsigned n) {
  const std::filesystem::path path(target);
  const std::string name = path.filename().string().substr(0, 100) + "." +
                           std::to_string(current_process_id()) + "-" + std::to_string(n) + ".tmp";
  return (path.parent_path() / name).string();
}

// The file that a symbolic link names, so that the link survives and the
// file behind it is replaced, as writing through the link would do.
std::string resolve_link(const std::string& target) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return target;
  const auto resolved = std::filesystem::weakly_canonical(target, ec);
  return ec ? target : resolved.string();
}

// False, with errno set, when `name` exists and may not be written.
bool may_overwrite(const std::string& name) {
#ifdef _WIN32
  if (_access(name.c_str(), 0) != 0 || _access(name.c_str(), 2) == 0) return true;
#else
  if (access(name.c_str(), F_OK) != 0 || access(name.c_str(), W_OK) == 0) return true;
#endif
  return false;
}

}  // namespace

AtomicOutput::~AtomicOutput() {
  if (file != nullptr) discard_atomic_output(*this);
}

bool open_atomic_output(AtomicOutput& out, const std::string& target) {
  out.target = resolve_link(target);
  out.temp_name.clear();
  if (is_special_file(out.target)) {
    out.file = std::fopen(out.target.c_str(), "wb");
    return out.file != nullptr;
  }
  // What rewriting the file in place would refuse is refused here too, before
  // the whole bank is written beside it: a folder, and a file that may not be
  // written (a rename would replace it regardless of its permissions).
  std::error_code ec;
  if (std::filesystem::is_directory(out.target, ec)) {
    errno = EISDIR;
    return false;
  }
  if (!may_overwrite(out.target)) return false;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(out.target, counter++);
    errno = 0;
    out.file = create_new_file(name, out.target);
    if (out.file != nullptr) {
      out.temp_name = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool commit_atomic_output(AtomicOutput& out) {
  errno = 0;
  const bool closed = std::fclose(out.file) == 0;
  out.file = nullptr;
  if (out.temp_name.empty()) return closed;
  if (closed && replace_file(out.temp_name, out.target)) {
    out.temp_name.clear();
    return true;
  }
  const int saved = errno;
  std::remove(out.temp_name.c_str());
  out.temp_name.clear();
  errno = saved;
  return false;
}

void discard_atomic_output(AtomicOutput& out) {
  const int saved = errno;
  if (out.file != nullptr) std::fclose(out.file);
  out.file = nullptr;
  if (!out.temp_name.empty()) std::remove(out.temp_name.c_str());
  out.temp_name.clear();
  errno = saved;
}

}  // namespace tonehoard
