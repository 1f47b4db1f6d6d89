#include "safe_names.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tonehoard {

namespace {

bool is_refused_character(unsigned char c) {
  return c <= 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

// The names Windows gives to devices, in any case and with any extension:
// "CON", "con.wav" and "Com1.tar.gz" all name a device there.
bool is_reserved_device_name(const std::string& name) {
  const std::string base = fold_name_case(name.substr(0, name.find('.')));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  if (base.size() != 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) return false;
  return base[3] >= '0' && base[3] <= '9';
}

#ifdef _WIN32
// The ANSI file functions carry a name through the code page; a name that
// does not come back byte for byte would be created under another name.
bool survives_code_page(const std::string& name) {
  const int size = static_cast<int>(name.size());
  const int wide_size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), wide_size);
  BOOL lossy = FALSE;
  std::string back(name.size() * 2 + 8, '\0');
  const int back_size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_size, back.data(),
                                            static_cast<int>(back.size()), nullptr, &lossy);
  return !lossy && back_size == size && back.compare(0, name.size(), name) == 0;
}
#endif

bool is_unsafe_for_this_system(const std::string& name) {
#ifdef _WIN32
  return !survives_code_page(name);
#else
  (void)name;
  return false;
#endif
}

}  // namespace

std::string fold_name_case(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool is_safe_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.') return false;
  for (unsigned char c : name) {
    if (is_refused_character(c)) return false;
  }
  return !is_reserved_device_name(name) && !is_unsafe_for_this_system(name);
}

std::string make_substitute_name(const std::string& name, size_t max_length, unsigned attempt) {
  // Where this system cannot carry the name's other bytes, they go too.
  const bool plain_ascii_only = is_unsafe_for_this_system(name);
  std::string safe = name;
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_refused_character(byte) || (plain_ascii_only && byte >= 0x80)) c = '_';
  }
  if (is_reserved_device_name(safe)) safe.insert(0, "_");
  const std::string suffix = attempt == 0 ? "" : "~" + std::to_string(attempt + 1);
  // The suffix goes before the extension, so that "a b.wav" becomes
  // "a_b~2.wav"; a name that is mostly extension is cut as a whole.
  const auto dot = safe.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : safe.substr(dot);
  if (extension.size() + suffix.size() + 1 > max_length) extension.clear();
  std::string stem = safe.substr(0, safe.size() - extension.size());
  stem = stem.substr(0, max_length - extension.size() - suffix.size());
  std::string result = stem + suffix + extension;
  // The cut may leave a device name or a final dot behind.
  if (is_reserved_device_name(result)) result = ("_" + result).substr(0, max_length);
  for (auto i = result.size(); i > 0 && result[i - 1] == '.'; --i) result[i - 1] = '_';
  if (result.empty()) result = "_";
  return result;
}

}  // namespace tonehoard
