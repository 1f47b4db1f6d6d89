/*
 * Reports the current errno under a given name.
 */
#include "system_error.h"

#include <cerrno>
#include <cstdio>

namespace tonehoard {

void print_system_error(const std::string& name) {
  // A stale errno bypasses this, so clear it beforehand.
  if (errno == 0) errno = EIO;
  std::perror(name.c_str());
}

}  // namespace tonehoard
