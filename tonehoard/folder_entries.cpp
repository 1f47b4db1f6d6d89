/*
 * Tells what stands at a path and removes or creates single entries, with one implementation for
 * Windows and one for POSIX systems. The remover takes the kind that the lookup reported, but only
 * the Windows version needs it, to choose between two system calls.
 */
#include "folder_entries.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tonehoard {

#ifdef _WIN32

EntryKind find_entry_kind(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::missing;
  // Tested before the folder bit, because a junction carries both and would otherwise be reported
  // as a folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  return EntryKind::file;
}

bool remove_entry(const std::string& path, EntryKind kind) {
  // A link to a folder is removed as a folder, which leaves its target alone.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool folder_link = kind == EntryKind::link && attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (folder_link ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str())) return true;
  // The Windows calls report through GetLastError, so errno has to be filled in here.
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

bool make_folder(const std::string& path) { return _mkdir(path.c_str()) == 0; }

#else

EntryKind find_entry_kind(const std::string& path) {
  struct stat status;
  // Unlike stat, lstat still finds a link whose target is gone.
  if (lstat(path.c_str(), &status) != 0) return EntryKind::missing;
  if (S_ISLNK(status.st_mode)) return EntryKind::link;
  if (S_ISDIR(status.st_mode)) return EntryKind::folder;
  if (S_ISREG(status.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

bool remove_entry(const std::string& path, EntryKind /*kind*/) { return unlink(path.c_str()) == 0; }

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

#endif

}  // namespace tonehoard
