#pragma once

#include <cstdint>

namespace dirsmith {

struct PeFileInfo;

// The forms of symbol file that a rebuild reads its exports from.
enum class MapForm {
  kAuto,    // kLinker when the file holds a "Publics by Value" line, else kPlain
  kPlain,   // the .MAP file of extract mode, or one cut down by hand
  kLinker,  // a linker map (lld-link /MAP, link.exe /MAP)
  kNm,      // the output of GNU nm for the PE file
};

// How the symbol file is read: --map-format, --map-statics, --strip-underscore.
struct MapReading {
  MapForm form = MapForm::kAuto;
  bool statics = false;           // a linker map's "Static symbols" too
  bool strip_underscore = false;  // one leading '_' off every name
};

// The form named on the command line ("auto", "plain", "linker", "nm");
// false for any other text.
bool parse_map_form(const char* text, MapForm& form);

// Reads the symbol file `fname` in the form `how` asks for into
// peinfo.exports from slot 0, with the section table of `peinfo` for the
// segments and addresses. Returns the number of entries, or -1 (cannot
// open), -2 (a refused line, or a linker map without public symbols), -4
// (read error), -6 (too many entries). Verbose mode names the form, but
// for a plain .MAP file, which reads as it always has.
int32_t read_symbol_file(const char* fname, const MapReading& how, PeFileInfo& peinfo);

}  // namespace dirsmith
