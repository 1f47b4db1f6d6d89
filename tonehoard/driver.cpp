#include "driver.h"

#include <cstdio>
#include <vector>

#include "bank_commands.h"
#include "dat_writer.h"
#include "exit_codes.h"
#include "options.h"
#include "wav_reader.h"

namespace tonehoard {

int run_tonehoard(ProgramOptions& opts, WorkingSet& ws, int argc, char* argv[]) {
  // --help and --version are answered before anything else is read.
  if (answer_help_or_version(argc, argv)) return kExitRequestAnswered;

  // Read the command line and the sound list; a rejected one ends with the usage screen.
  if (!load_command_line_options(opts, argc, argv)) {
    show_head();
    show_usage(argc > 0 ? argv[0] : "tonehoard");
    return kExitBadCommandLine;
  }
  // Listing or unpacking a bank is a run of its own.
  if (opts.bank_mode != 0) return run_bank_command(opts);
  if (verbose) show_head();

  // Load every sample, in list order; the first that fails ends the run
  // before any bank is written.
  std::vector<SoundData> samples(opts.inp_files.size());
  for (size_t i = 0; i < opts.inp_files.size(); ++i) {
    if (verbose) std::printf("Loading sound sample \"%s\".\n", opts.inp_files[i].fname.c_str());
    if (load_inp_sample_file(samples[i], opts.inp_files[i], opts) != 0) return kExitSampleFailed;
  }

  // At this point every sample is in memory; write them out as one bank.
  std::printf("Saving DAT file \"%s\".\n", opts.fname_out.c_str());
  std::fflush(stdout);
  if (save_dat_file(ws, samples, opts.fname_out, opts) != 0) return kExitBankFailed;
  return kExitBankWritten;
}

}  // namespace tonehoard
