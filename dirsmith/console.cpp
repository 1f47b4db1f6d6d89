/*
 * Sends messages through stdio and tests the verbose flag here, so callers need not.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "run_flags.h"

namespace dirsmith {

void print_line(const char* text) { std::printf("%s\n", text); }

void print_hint(const char* text) {
  if (verbose) print_line(text);
}

void print_verbose_line(const char* format, ...) {
  if (!verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::putchar('\n');
}

void abort_on_memory_error(const char* text) {
  print_line(text);
  // abort() need not flush stdio buffers; without this, redirected output could lose the message.
  std::fflush(stdout);
  std::abort();
}

}  // namespace dirsmith
