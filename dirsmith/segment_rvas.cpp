/*
 * Reports on standard output a list entry whose segment selects no section; it returns nothing, so
 * refusing the entry is left to the caller.
 */
#include "segment_rvas.h"

#include <cstdio>

#include "console.h"

namespace dirsmith {

void print_segment_without_section(const char* entry_word, const char* list_file, long entry, const long* line,
                                   uint32_t segment, int32_t sections_count) {
  if (line != nullptr) {
    // The segment is printed as passed, not reduced to its slot: 0045 stands for slot 5 (0x45 AND
    // 63).
    std::printf("%s entry %ld (line %ld) names segment %04X, but the file has only %ld sections!\n", entry_word,
                entry, *line, static_cast<unsigned>(segment), static_cast<long>(sections_count));
  } else {
    std::printf("%s entry %ld names segment %04X, but the file has only %ld sections!\n", entry_word, entry,
                static_cast<unsigned>(segment), static_cast<long>(sections_count));
  }
  print_verbose_line("Fix the %s file so that every segment names a section of the PE file.", list_file);
}

}  // namespace dirsmith
