#pragma once

// The run of one tonehoard job, from the command line to the exit code
// (exit_codes.h): read the command line and the sound list, load every
// sample, write the bank.

#include "records.h"

namespace tonehoard {

// The whole run. `opts` and `ws` are main's, and outlive it.
int run_tonehoard(ProgramOptions& opts, WorkingSet& ws, int argc, char* argv[]);

}  // namespace tonehoard
