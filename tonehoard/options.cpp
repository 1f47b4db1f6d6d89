#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <vector>

#include "bank_commands.h"
#include "dat_writer.h"
#include "file_names.h"
#include "sound_list.h"
#include "wav_reader.h"

namespace tonehoard {

int verbose = 0;

namespace {

const option long_options[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"list", no_argument, nullptr, 'l'},
    {"extract", no_argument, nullptr, 'x'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int load_command_line_options(ProgramOptions& opts, int argc, char* argv[]) {
  opts.inp_files.clear();
  opts.fname_inp.clear();
  opts.fname_out.clear();
  opts.bank_mode = 0;

  for (;;) {
    const int c = getopt_long(argc, argv, "vo:lx", long_options, nullptr);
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
  std::printf("\n%s (%s) %s\n", "Tonehoard - WAV to DAT sound bank creator", "tonehoard", "1.0.0.2");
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

int run_tonehoard(ProgramOptions& opts, WorkingSet& ws, int argc, char* argv[]) {
  // Read the command line and the sound list; a rejected one ends with the usage screen.
  if (!load_command_line_options(opts, argc, argv)) {
    show_head();
    show_usage(argc > 0 ? argv[0] : "tonehoard");
    return EXIT_BAD_COMMAND_LINE;
  }
  if (opts.bank_mode != 0) return run_bank_command(opts);
  if (verbose) show_head();

  // Load every sample, in list order; the first that fails ends the run
  // before any bank is written.
  std::vector<SoundData> samples(opts.inp_files.size());
  for (size_t i = 0; i < opts.inp_files.size(); ++i) {
    if (verbose) std::printf("Loading sound sample \"%s\".\n", opts.inp_files[i].fname.c_str());
    if (load_inp_sample_file(samples[i], opts.inp_files[i], opts) != 0) return EXIT_SAMPLE_FAILED;
  }

  // At this point every sample is in memory; write them out as one bank.
  std::printf("Saving DAT file \"%s\".\n", opts.fname_out.c_str());
  std::fflush(stdout);
  if (save_dat_file(ws, samples, opts.fname_out, opts) != 0) return EXIT_BANK_FAILED;
  return EXIT_BANK_WRITTEN;
}

}  // namespace tonehoard
