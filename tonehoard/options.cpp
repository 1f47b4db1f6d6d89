#include "options.h"

#include <getopt.h>

#include <cstdio>

#include "bank_commands.h"
#include "file_names.h"
#include "common/help_version.h"
#include "sound_list.h"

namespace tonehoard {

int verbose = 0;

namespace {

const char* const kShortOptions = "vo:lx";

const option long_options[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"list", no_argument, nullptr, 'l'},
    {"extract", no_argument, nullptr, 'x'},
    {nullptr, 0, nullptr, 0},
};

// The options beyond the usage screen, which --help shows after it; an
// option that the program gains gets its line here.
const char* const kExtraOptionsHelp =
    "further options:\n"
    "    -l, --list <bank>        List the directory of a DAT sound bank\n"
    "    -x, --extract <bank>     Unpack a DAT sound bank into WAV files and a sound list\n"
    "                             (with -o: the sound list's name; the WAV files go beside it)\n"
    "    --help                   Show this help and exit\n"
    "    --version                Show the program's name and version and exit\n";

// The banner's first line, which --version prints alone.
void print_version_line() {
  std::printf("%s (%s) %s\n", "Tonehoard - WAV to DAT sound bank creator", "tonehoard", "1.0.0.2");
}

// --help: the usage screen, then the options beyond it.
void print_help(const char* argv0) {
  show_usage(argv0 != nullptr ? argv0 : "tonehoard");
  std::printf("%s", kExtraOptionsHelp);
}

}  // namespace

bool answer_help_or_version(int argc, char* argv[]) {
  return tabulon::answer_help_request(argc, argv, kShortOptions, long_options, print_help, print_version_line);
}

int load_command_line_options(ProgramOptions& opts, int argc, char* argv[]) {
  opts.inp_files.clear();
  opts.fname_inp.clear();
  opts.fname_out.clear();
  opts.bank_mode = 0;

  for (;;) {
    const int c = getopt_long(argc, argv, kShortOptions, long_options, nullptr);
    if (c == -1) break;
    if (c == 'o') {
      opts.fname_out = optarg;
    } else if (c == 'v') {
      ++verbose;
    } else if (c == 'l' || c == 'x') {
      opts.bank_mode |= c == 'l' ? BANK_LIST : BANK_EXTRACT;
    } else {
      return 0;  // getopt_long has said what is wrong
    }
  }
  if (optind < argc) opts.fname_inp = argv[optind++];
  if (opts.bank_mode != 0) return accept_bank_command_line(opts, optind < argc);
  if (!opts.fname_inp.empty() && !load_soundlist(opts, opts.fname_inp)) {
    std::fprintf(stderr, "Couldn't load a list of input samples.\n");
    return 0;
  }
  // A list that yields no entries leaves no first sample to name the bank
  // after, so without -o it is refused like a missing list name.
  if (optind < argc || (opts.inp_files.empty() && (opts.fname_inp.empty() || opts.fname_out.empty()))) {
    std::fprintf(stderr, "Incorrectly specified input file name.\n");
    return 0;
  }
  if (opts.fname_out.empty()) {
    // Named after the first sample, in the working folder: sounds/boom.wav gives boom.dat.
    opts.fname_out = file_name_change_extension(file_name_strip_path(opts.inp_files[0].fname), "dat");
  }
  return 1;
}

int show_head() {
  std::printf("\n");
  print_version_line();
  std::printf("  Created by %s; %s\n", "the Tabulon authors", "MIT License");
  std::printf("----------------------------------------\n");
  return 0;
}

int show_usage(const std::string& argv0) {
  const std::string name = file_name_strip_path(argv0);
  std::printf("usage:\n");
  std::printf("    %s [options] <filename>\n", name.c_str());
  std::printf("where <filename> should be the input sounds list file, and [options] are:\n");
  std::printf("    -v,--verbose             Verbose console output mode\n");
  std::printf("    -o<file>,--output<file>  Output sound bank file name\n");
  return 0;
}

}  // namespace tonehoard
