#include "common/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tabulon {

// std::strerror is the one form that the C runtimes of both platforms have
// (strerror_r and strerror_s are each missing on one of them); both
// programs are single-threaded, so its shared buffer is safe.
std::string system_error_text(int error) { return std::strerror(error == 0 ? EIO : error); }

void print_system_error(const std::string& name) {
  const std::string reason = system_error_text(errno);
  if (name.empty()) {
    std::fprintf(stderr, "%s\n", reason.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
  }
}

}  // namespace tabulon
