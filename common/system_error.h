#pragma once

#include <string>

namespace tabulon {

// The system's text for an errno value. 0 is what short reads and writes at
// the end of a file leave behind; it reads as an I/O error rather than as
// "Success".
std::string system_error_text(int error);

// Prints "<name>: <reason>" for the current errno on standard error, in the
// form of perror (the reason alone for an empty name).
void print_system_error(const std::string& name);

}  // namespace tabulon
