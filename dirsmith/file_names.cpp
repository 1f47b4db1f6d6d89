#include "file_names.h"

#include <cstring>
#include <new>

namespace dirsmith {
namespace {

OwnedText allocate_text(size_t size) { return OwnedText(new (std::nothrow) char[size]); }

// The later of the last '/' and the last '\'; null when there is none.
const char* last_separator(const char* fname) {
  const char* separator = nullptr;
  for (const char* p = fname; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') separator = p;
  }
  return separator;
}

const char* name_after_folder(const char* fname) {
  const char* separator = last_separator(fname);
  return separator != nullptr ? separator + 1 : fname;
}

// The last '.' at or behind `from`, when at least two characters stand
// between `from` and it; else null.
const char* extension_dot(const char* from) {
  const char* dot = std::strrchr(from, '.');
  if (dot == nullptr || dot - from < 2) return nullptr;
  return dot;
}

OwnedText copy_prefix(const char* text, size_t length) {
  OwnedText copy = allocate_text(length + 1);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

OwnedText copy_text(const char* text) {
  if (text == nullptr) return nullptr;
  return copy_prefix(text, std::strlen(text));
}

OwnedText file_name_strip_path(const char* fname) {
  if (fname == nullptr) return nullptr;
  return copy_text(name_after_folder(fname));
}

OwnedText file_name_strip_to_body(const char* fname) {
  if (fname == nullptr) return nullptr;
  const char* name = name_after_folder(fname);
  const char* dot = extension_dot(name);
  return copy_prefix(name, dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name));
}

OwnedText file_name_change_extension(const char* fname, const char* ext) {
  if (fname == nullptr || ext == nullptr) return nullptr;
  const size_t fname_len = std::strlen(fname);
  const size_t ext_len = std::strlen(ext);
  OwnedText result = allocate_text(fname_len + ext_len + 2);
  if (result == nullptr) return nullptr;
  // Counted from the separator itself, not from the name behind it: so
  // "dir/a.exe" loses its extension while "a.exe" keeps it.
  const char* separator = last_separator(fname);
  const char* dot = extension_dot(separator != nullptr ? separator : fname);
  const size_t keep = dot != nullptr ? static_cast<size_t>(dot - fname) : fname_len;
  std::memcpy(result.get(), fname, keep);
  result[keep] = '.';
  std::memcpy(result.get() + keep + 1, ext, ext_len + 1);
  return result;
}

}  // namespace dirsmith
