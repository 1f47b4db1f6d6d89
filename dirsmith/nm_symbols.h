#pragma once

#include <array>
#include <cstdint>

#include "export_list.h"
#include "list_text.h"
#include "pe/pe_headers.h"

namespace dirsmith {

// Where each section of the image lies once loaded, for a symbol list
// that gives virtual addresses rather than segments: from VirtualAddress,
// max(VirtualSize, SizeOfRawData) bytes.
struct LoadedSections {
  uint32_t image_base = 0;
  int32_t count = 0;  // slots 1 .. count hold sections
  std::array<uint32_t, MAX_SECTIONS_NUM> start{};
  std::array<uint32_t, MAX_SECTIONS_NUM> size{};
};

LoadedSections loaded_sections(const PeFileInfo& peinfo);

// The first slot from 1 whose section holds `address` (a virtual address,
// ImageBase included), with the offset inside it; false when none does.
bool find_loaded_section(const LoadedSections& sections, uint64_t address, uint16_t& slot, uint32_t& offset);

// The rules of the output of GNU nm for the PE file itself, one symbol a
// line in nm's default form:
//   00401000 T _game_start@12     taken: a global symbol of type T, D, B, R
//   00401040 t _helper            skipped: local, or of another type
//   00402000 D __data_start__     skipped: two underscores, the compiler's
//            U _ExitProcess@4     skipped: undefined, no address
// The address becomes segment and offset through the section table; one
// in no section is refused. Columns after the name are ignored. Messages
// give the lines of the file itself; a line over kLineBuffer - 1
// characters or a taken name over 255 is refused.
struct NmRules {
  ExportSlots& exports;
  const LoadedSections& sections;
  bool strip_underscore = false;

  std::array<long, 256> skipped_by_type{};  // the symbols skipped for their type
  long reserved_names = 0;                   // the global ones skipped for "__"

  LineVerdict read_line(const ListLine& line);
  // Verbose mode: how many symbols of each kind were skipped.
  bool finish();
};

// Reads the nm output `fname` into `exports` from slot 0: the number of
// entries, or -1 (cannot open), -2 (a refused line), -4 (read error), -6
// (too many entries).
int32_t read_nm_symbols(const char* fname, ExportSlots& exports, const LoadedSections& sections,
                        bool strip_underscore);

}  // namespace dirsmith
