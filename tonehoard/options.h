#pragma once

// The command line of one tonehoard job, and the banner and usage screen
// that a rejected one is answered with.
//
//   tonehoard [-v|--verbose]... [-o<file>|--output <file>]... <sound list>
//   tonehoard --help | --version

#include <string>

#include "records.h"

namespace tonehoard {

// Answers --help (the usage screen and the further options) or --version
// (the banner's first line) on standard output when the command line asks
// for one of them before any error; true when it did, and the run ends with
// exit code 0.
bool answer_help_or_version(int argc, char* argv[]);

// Parses the command line into `opts`, reads the sound list and settles the
// output name. Returns 1 when the run may go on, 0 when the command line was
// rejected or the list failed to load (the reason is printed already).
int load_command_line_options(ProgramOptions& opts, int argc, char* argv[]);

// Prints the banner; returns 0.
int show_head();

// Prints the usage screen under the program's file name; returns 0.
int show_usage(const std::string& argv0);

}  // namespace tonehoard
