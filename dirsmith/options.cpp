#include "options.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "common/help_version.h"
#include "run_flags.h"

namespace dirsmith {
namespace {

const char* const kShortOptions = "vxo:m:f:n:p:r:e:";

// Long options without a letter: values that no letter has.
constexpr int kAllowAliases = 0x100;
constexpr int kMapFormat = 0x101;
constexpr int kMapStatics = 0x102;
constexpr int kStripUnderscore = 0x103;

// Every row makes getopt_long return the matching short option letter, or
// the value of a long option that has none.
const option long_options[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"extract", no_argument, nullptr, 'x'},
    {"output", required_argument, nullptr, 'o'},
    {"modname", required_argument, nullptr, 'n'},
    {"map", required_argument, nullptr, 'm'},
    {"def", required_argument, nullptr, 'f'},
    {"prefix", required_argument, nullptr, 'p'},
    {"rmap", required_argument, nullptr, 'r'},
    {"deff", required_argument, nullptr, 'e'},
    {"allow-aliases", no_argument, nullptr, kAllowAliases},
    {"map-format", required_argument, nullptr, kMapFormat},
    {"map-statics", no_argument, nullptr, kMapStatics},
    {"strip-underscore", no_argument, nullptr, kStripUnderscore},
    {nullptr, 0, nullptr, 0},
};

// The options beyond the usage screen, which --help shows after it; an
// option that the program gains gets its line here.
const char* const kExtraOptionsHelp =
    "further options:\n"
    "    --help                   Show this help and exit\n"
    "    --version                Show the program's name and version and exit\n"
    "    --map-format=<form>      Form of the .MAP file: auto (default), plain, linker, nm\n"
    "    --map-statics            Also export a linker map's static symbols\n"
    "    --strip-underscore       Remove one leading underscore from each symbol name\n"
    "    --allow-aliases          Let several names share one address\n";

// The banner's first line, which --version prints alone.
void print_version_line() { std::printf("Tabulon (Dirsmith) %s\n", "1.0.9.43"); }

// --help: the usage screen, then the options beyond it.
void print_help(const char* argv0) {
  show_usage(argv0);
  std::printf("%s", kExtraOptionsHelp);
}

// The owned text that an option letter with an argument fills; null for
// the letters without one, and for p, whose argument is borrowed.
OwnedText* text_option_field(ProgramOptions& opts, int letter) {
  switch (letter) {
    case 'o': return &opts.fname_out;
    case 'm': return &opts.fname_map;
    case 'f': return &opts.fname_def;
    case 'n': return &opts.modname;
    case 'r': return &opts.fname_rmap;
    case 'e': return &opts.def_format;
    default: return nullptr;
  }
}

// --map-format=FORM; an unknown form is refused with its own line.
bool take_map_form(ProgramOptions& opts, const char* text) {
  if (parse_map_form(text, opts.map_reading.form)) return true;
  std::printf("Unknown .MAP file form '%s': use auto, plain, linker or nm.\n", text);
  return false;
}

// Takes one result of getopt_long. False for an option that getopt_long
// has already reported (unknown, or missing its argument).
bool take_option(ProgramOptions& opts, int letter) {
  if (OwnedText* field = text_option_field(opts, letter)) {
    *field = copy_text(optarg);
    return true;
  }
  switch (letter) {
    case 'p': opts.prefix = optarg; return true;
    case 'v': verbose = 1; return true;
    case 'x': extract = 1; return true;
    case kAllowAliases: opts.allow_aliases = true; return true;
    case kMapFormat: return take_map_form(opts, optarg);
    case kMapStatics: opts.map_reading.statics = true; return true;
    case kStripUnderscore: opts.map_reading.strip_underscore = true; return true;
    default: return false;
  }
}

// Fills every name that the command line did not give. The .DEF file and
// the module name follow the output name, the .MAP file the input name.
void derive_missing_names(ProgramOptions& opts) {
  if (opts.fname_out == nullptr) opts.fname_out = file_name_change_extension(opts.fname_inp.get(), "dll");
  if (opts.fname_map == nullptr) opts.fname_map = file_name_change_extension(opts.fname_inp.get(), "map");
  if (opts.fname_def == nullptr) opts.fname_def = file_name_change_extension(opts.fname_out.get(), "def");
  if (opts.modname == nullptr) opts.modname = file_name_strip_to_body(opts.fname_out.get());
}

}  // namespace

void clear_prog_options(ProgramOptions& opts) {
  free_prog_options(opts);
  opts.prefix = "";
  opts.allow_aliases = false;
  opts.map_reading = MapReading{};
}

void free_prog_options(ProgramOptions& opts) {
  opts.fname_inp.reset();
  opts.fname_out.reset();
  opts.fname_map.reset();
  opts.fname_def.reset();
  opts.fname_rmap.reset();
  opts.modname.reset();
  opts.def_format.reset();
}

int load_command_line_options(ProgramOptions& opts, int argc, char** argv) {
  clear_prog_options(opts);
  verbose = 0;
  extract = 0;
  // 0 asks glibc and mingw-w64 for a full reset of the parser's state, so
  // that a second parse in one process starts afresh.
  optind = 0;
  for (;;) {
    const int letter = getopt_long(argc, argv, kShortOptions, long_options, nullptr);
    if (letter == -1) break;
    if (!take_option(opts, letter)) return 0;
  }
  if (optind < argc) opts.fname_inp = copy_text(argv[optind++]);
  if (opts.fname_inp == nullptr || optind < argc) {
    std::puts("Incorrectly specified input file name.");
    return 0;
  }
  derive_missing_names(opts);
  return 1;
}

bool answer_help_or_version(int argc, char** argv) {
  return tabulon::answer_help_request(argc, argv, kShortOptions, long_options, print_help, print_version_line);
}

int get_def_format(const char* def_format) {
  return def_format != nullptr && std::strcmp(def_format, "mslib") == 0 ? 1 : 0;
}

int show_head() {
  std::puts("");
  print_version_line();
  std::puts("  Created by the Tabulon authors; MIT License");
  std::puts("----------------------------------------");
  return 0;
}

int show_usage(const char* argv0) {
  const OwnedText name = file_name_strip_path(argv0 != nullptr ? argv0 : "dirsmith");
  std::puts("usage:");
  std::printf("    %s [options] <filename>\n", name != nullptr ? name.get() : "dirsmith");
  std::puts("where <filename> should be the input PE file, and [options] are:");
  std::puts("    -v,--verbose             Verbose console output mode");
  std::puts("    -x,--extract             Extract data from input file");
  std::puts("    -o<file>,--output<file>  Output file name");
  std::puts("    -n<text>,--modname<text> Module name for export table");
  std::puts("    -m<file>,--map<file>     Input .MAP file name");
  std::puts("    -r<file>,--rmap<file>    Input .RMAP file name");
  std::puts("    -f<file>,--def<file>     Output .DEF file name");
  std::puts("    -p<text>,--prefix<text>  Function names prefix");
  std::puts("    -e<format>,--deff<format> .DEF output format.");
  return 0;
}

}  // namespace dirsmith
