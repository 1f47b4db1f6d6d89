#pragma once

// The command line and the run of one tonehoard job.
//
//   tonehoard [-v|--verbose]... [-o<file>|--output <file>]... <sound list>
//   tonehoard --help | --version
//
// Exit codes: 0 bank written (or --help, --version answered), 2 a sample
// failed to load, 8 the bank could not be written, 11 the command line was
// rejected or the list failed to load.

#include <string>

#include "records.h"

namespace tonehoard {

constexpr int EXIT_BANK_WRITTEN = 0;
constexpr int EXIT_SAMPLE_FAILED = 2;
constexpr int EXIT_BANK_FAILED = 8;
constexpr int EXIT_BAD_COMMAND_LINE = 11;
constexpr int EXIT_REQUEST_ANSWERED = 0;  // --help or --version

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

// The whole run: command line, samples, bank. Returns the exit code.
int run_tonehoard(ProgramOptions& opts, WorkingSet& ws, int argc, char* argv[]);

}  // namespace tonehoard
