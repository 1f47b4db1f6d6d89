#include "common/atomic_output.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace tabulon {
namespace {

enum class TargetKind { missing, regular, folder, special };

// From this size on, the file that an output replaces loses its cached
// pages as the output opens (see drop_cache_of_replaced): a rebuilt DLL or
// .DEF file of a few MiB then takes memory just freed for its pages, which
// measured 0.4 to 0.7 ms less for a rebuild of two such files. A smaller
// file has few pages to give back for its hand-over to the release thread.
constexpr uint64_t kDroppedCacheFrom = 1u << 20;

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

void drop_cache_of_replaced(const char*) {}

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

#ifdef __linux__
// Linux 6.5 and later tell how much of a file's cache is dirty: cachestat,
// system call 451 on every architecture, which older headers do not name.
struct CacheRange {
  uint64_t offset;
  uint64_t length;  // 0: to the end of the file
};
struct CacheState {
  uint64_t cached;
  uint64_t dirty;
  uint64_t writeback;
  uint64_t evicted;
  uint64_t recently_evicted;
};

// False when the system cannot tell.
bool has_dirty_pages(int fd) {
  constexpr long kCachestat = 451;
  CacheRange whole{0, 0};
  CacheState state{};
  return syscall(kCachestat, fd, &whole, &state, 0) == 0 && state.dirty != 0;
}
#else
bool has_dirty_pages(int) { return false; }
#endif

// The file that a rename replaces goes away when its last reference does:
// its cached pages and its blocks are freed then (and on a file system
// mounted with `discard`, the blocks discarded), which for a file of a few
// MiB takes milliseconds, as long as writing it did. Held open across the
// rename, the replaced file goes away when it is closed instead, and a
// background thread closes it while the program goes on to its next output.
// The rename itself stays what makes the new file appear whole. Should no
// thread start, each file is closed at once, as a rename alone would do.
class ReplacedFileCloser {
 public:
  ReplacedFileCloser() = default;
  ReplacedFileCloser(const ReplacedFileCloser&) = delete;
  ReplacedFileCloser& operator=(const ReplacedFileCloser&) = delete;
  ~ReplacedFileCloser() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Without memory for the queue or a thread, the file is closed at once
  // (its cache kept): the commit has succeeded, and only its time is at
  // stake.
  void close_later(int fd, bool drop_cache_first = false) {
    bool queued = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      try {
        if (have_a_free_thread()) {
          waiting_.push_back({fd, drop_cache_first});
          queued = true;
        }
      } catch (const std::bad_alloc&) {
      }
    }
    if (!queued) {
      (void)close(fd);
      return;
    }
    wake_.notify_one();
  }

  // Returns once every file handed over so far is closed.
  void wait_until_closed() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return waiting_.empty() && closing_ == 0; });
  }

 private:
  // Two threads, so that a file replaced while a large one is still being
  // released goes at once: a program's outputs come one after another.
  static constexpr size_t kMostThreads = 2;

  // With mutex_ held: true when a thread will take the next file, starting
  // one if every thread is busy and there is room for another.
  bool have_a_free_thread() {
    if (closing_ + waiting_.size() < threads_.size()) return true;
    if (threads_.size() == kMostThreads) return true;  // queued behind the others
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::exception&) {  // no thread (system_error) or no memory for it
      return !threads_.empty();
    }
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, nothing left
      const Release release = waiting_.back();
      waiting_.pop_back();
      ++closing_;
      lock.unlock();
      // Dropping dirty pages would first write them, bytes that the
      // release is about to throw away.
      if (release.drop_cache_first && !has_dirty_pages(release.fd)) {
        (void)posix_fadvise(release.fd, 0, 0, POSIX_FADV_DONTNEED);
      }
      (void)close(release.fd);
      lock.lock();
      --closing_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  struct Release {
    int fd;
    bool drop_cache_first;
  };
  std::vector<Release> waiting_;
  size_t closing_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ReplacedFileCloser& replaced_file_closer() {
  static ReplacedFileCloser closer;
  return closer;
}

// The file that `target` names, opened to be held while it is replaced.
// Not following a link: the target is resolved already. A pipe put in the
// target's place meanwhile must not block the open.
int open_replaced(const char* target) {
  return open(target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

bool replace_file(const char* from, const char* to) {
  const int replaced = open_replaced(to);
  const bool renamed = std::rename(from, to) == 0;
  if (replaced >= 0) {
    const int saved = errno;
    replaced_file_closer().close_later(replaced);
    errno = saved;
  }
  return renamed;
}

// While an output is written, the file that it is to replace keeps its
// cached pages until the commit, so the page cache holds both, and the new
// file's pages come from memory that the system must first find (on a
// virtual machine that hands free memory back to its host, fault in from
// the host again). Those cached bytes are of no use once the new file is in
// place; dropping them while it is written (the file itself stays as it is)
// lets the new pages reuse that memory. Only where the commit starts the
// writeback (a replaced file that an earlier run wrote is on its way to the
// disk already), and only for a file with no dirty pages where the system
// tells: dropping those would write back bytes that would otherwise be
// thrown away.
void drop_cache_of_replaced(const char* target) {
  const int fd = open_replaced(target);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < kDroppedCacheFrom) {
    (void)close(fd);
    return;
  }
  replaced_file_closer().close_later(fd, true);
}

TargetKind kind_of(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return TargetKind::missing;
  if (S_ISDIR(st.st_mode)) return TargetKind::folder;
  return S_ISREG(st.st_mode) ? TargetKind::regular : TargetKind::special;
}
#endif

#ifdef __linux__
constexpr long kExt4Magic = 0xEF53;

bool commit_starts_writeback(int fd, TargetKind target) {
  struct statfs fs {};
  return target == TargetKind::regular && fstatfs(fd, &fs) == 0 && fs.f_type == kExt4Magic;
}
#else
bool commit_starts_writeback(int, TargetKind) { return false; }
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

// An output that is committed or discarded leaves nothing for the next one.
void forget_temporary(OutputFile& out) {
  out.temp.clear();
  out.writes_back_early = false;
  out.handed_to_disk = 0;
}

bool open_temporary(OutputFile& out, TargetKind target) {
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
    out.writes_back_early = commit_starts_writeback(fd, target);
    if (out.writes_back_early) drop_cache_of_replaced(out.target.c_str());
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
  const TargetKind kind = kind_of(out.target.c_str());
  switch (kind) {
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
  return open_temporary(out, kind);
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
  forget_temporary(out);
  errno = error;
  return ok;
}

void write_back_early(OutputFile& out, uint64_t bytes_written, uint64_t step) {
  if (!out.writes_back_early || out.stream == nullptr || bytes_written < out.handed_to_disk + step) return;
#ifdef __linux__
  // What the kernel has of the file: the stream may still hold the rest.
  const int fd = fileno(out.stream);
  const off_t in_kernel = lseek(fd, 0, SEEK_CUR);
  if (in_kernel <= 0 || static_cast<uint64_t>(in_kernel) <= out.handed_to_disk) return;
  const auto from = static_cast<off64_t>(out.handed_to_disk);
  (void)sync_file_range(fd, from, static_cast<off64_t>(in_kernel) - from, SYNC_FILE_RANGE_WRITE);
  out.handed_to_disk = static_cast<uint64_t>(in_kernel);
#endif
}

void wait_for_replaced_files() {
#ifndef _WIN32
  replaced_file_closer().wait_until_closed();
#endif
}

void discard_output_file(OutputFile& out) {
  const int saved = errno;
  if (out.stream != nullptr) std::fclose(out.stream);
  out.stream = nullptr;
  if (!out.temp.empty()) std::remove(out.temp.c_str());
  forget_temporary(out);
  errno = saved;
}

}  // namespace tabulon
