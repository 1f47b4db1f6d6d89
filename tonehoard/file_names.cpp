/*
 * Splits and rebuilds file names as plain text, without asking the file system.
 */
#include "file_names.h"

namespace tonehoard {

namespace {

// Position of the separator that counts, or npos.
std::string::size_type last_separator(const std::string& fname) {
  return fname.find_last_of("/\\");
}

}  // namespace

std::string file_name_get_path(const std::string& fname) {
  const auto sep = last_separator(fname);
  if (sep == std::string::npos) return std::string();
  return fname.substr(0, sep);
}

std::string file_name_strip_path(const std::string& fname) {
  const auto sep = last_separator(fname);
  if (sep == std::string::npos) return fname;
  // A separator at the very end makes sep + 1 equal to the length, which substr accepts: "dir/"
  // gives "" instead of throwing.
  return fname.substr(sep + 1);
}

std::string file_name_change_extension(const std::string& fname, const std::string& ext) {
  const auto dot = fname.rfind('.');
  if (dot == std::string::npos) return fname + "." + ext;
  return fname.substr(0, dot + 1) + ext;
}

}  // namespace tonehoard
