#pragma once

namespace dirsmith {

// The messages of a run, all on standard output. A failure prints one line
// always and, in verbose mode only, a hint saying how to fix it; progress
// lines with figures are verbose lines too.

// `text` and a newline.
void print_line(const char* text);

// print_line, in verbose mode only.
void print_hint(const char* text);

// A line formatted as by printf, newline added, in verbose mode only.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_verbose_line(const char* format, ...);

inline constexpr char kMemoryAllocationError[] = "Memory allocation error!";

// Prints `text` as a line and aborts: running out of memory for a file
// name, a list entry or the image leaves nothing sensible to do.
[[noreturn]] void abort_on_memory_error(const char* text = kMemoryAllocationError);

}  // namespace dirsmith
