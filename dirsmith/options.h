#pragma once

#include "file_names.h"
#include "symbol_file.h"

namespace dirsmith {

// The parsed command line. Every name not given is derived from the input
// or output name by load_command_line_options.
struct ProgramOptions {
  OwnedText fname_inp;   // the one positional argument: the input PE file
  OwnedText fname_out;   // -o: output PE file; default fname_inp with "dll"
  OwnedText fname_map;   // -m: .MAP file; default fname_inp with "map"
  OwnedText fname_def;   // -f: .DEF file; default fname_out with "def"
  OwnedText fname_rmap;  // -r: .RMAP file; no default, absent means no relocation work
  OwnedText modname;     // -n: module name; default fname_out without folder and extension
  const char* prefix = "";  // -p: borrowed from the command line, never freed
  OwnedText def_format;  // -e: only "mslib" means anything
  bool allow_aliases = false;  // --allow-aliases: names may share an address
  MapReading map_reading;      // --map-format, --map-statics, --strip-underscore
};

// All texts absent, the prefix empty.
void clear_prog_options(ProgramOptions& opts);

// Releases the owned texts (all but the prefix).
void free_prog_options(ProgramOptions& opts);

// Parses the command line into `opts` and sets `verbose` and `extract`.
// Returns 1 to go on, 0 when the command line was rejected (the reason has
// been printed; the caller shows the usage screen). May be called again in
// the same process: the option parser is reset each time.
int load_command_line_options(ProgramOptions& opts, int argc, char** argv);

// Answers --help (the usage screen and the further options) or --version
// (the banner's first line) on standard output when the command line asks
// for one of them before any error; true when it did, and the run ends with
// exit code 0.
bool answer_help_or_version(int argc, char** argv);

// 1 when the .DEF format text is exactly "mslib", else 0 (also for null).
int get_def_format(const char* def_format);

// The banner: an empty line, name and version, credits, a rule.
int show_head();

// The usage screen, naming the program as invoked, without its folder.
int show_usage(const char* argv0);

}  // namespace dirsmith
