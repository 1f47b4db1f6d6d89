#include "driver.h"

#include <cstdio>

#include "bank_commands.h"
#include "bank_stream.h"
#include "dat_writer.h"
#include "exit_codes.h"
#include "options.h"

namespace tonehoard {

int run_tonehoard(ProgramOptions& opts, WorkingSet& /*ws*/, int argc, char* argv[]) {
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

  // Load every sample, in list order, and stream it into the temporary
  // bank at once; the first that fails ends the run before any bank is in
  // place, with nothing left behind.
  StreamedBank bank;
  if (!stream_sound_bank(opts, verbose != 0, MAX_DAT_FILE_SIZE, bank)) return kExitSampleFailed;

  // At this point every sample has loaded; the bank gets its directory and
  // trailer and takes its name, or the bank step's failure is reported.
  std::printf("Saving DAT file \"%s\".\n", opts.fname_out.c_str());
  std::fflush(stdout);
  if (finish_sound_bank(bank, opts) != DAT_SAVED) return kExitBankFailed;
  return kExitBankWritten;
}

}  // namespace tonehoard
