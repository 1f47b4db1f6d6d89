#pragma once

#include <string>

namespace tonehoard {

// Prints "<name>: <reason>" on standard error in the form of perror. Short
// reads and writes at the end of a file leave errno at 0; they are reported
// as an I/O error rather than as "Success".
void print_system_error(const std::string& name);

}  // namespace tonehoard
