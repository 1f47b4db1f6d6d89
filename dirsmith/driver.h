#pragma once

namespace dirsmith {

// The whole run of the program, from the command line to the exit code.
int run_dirsmith(int argc, char** argv);

}  // namespace dirsmith
