#pragma once

// The two bank modes of the command line: listing a bank's directory and
// unpacking a bank into WAV files and a sound list.
//
//   tonehoard -l|--list <bank>
//   tonehoard -x|--extract [-v] [-o <sound list>] <bank>
//
// Exit codes: 0 listed or unpacked, 3 the bank cannot be opened or read, 4
// the bank is damaged or is no sound bank, 8 an output file could not be
// written, 11 the command line was wrong.

#include <cstdint>
#include <string>

#include "exit_codes.h"
#include "records.h"

namespace tonehoard {

// Bits of ProgramOptions::bank_mode.
constexpr unsigned BANK_LIST = 1;
constexpr unsigned BANK_EXTRACT = 2;

// Checks what the command line of a bank mode gave, after its options:
// `opts.fname_inp` the bank, `opts.fname_out` the list (-o), and whether
// more arguments follow. Returns 1 when the run may go on, 0 after printing
// the reason on standard error (the caller shows the usage screen).
int accept_bank_command_line(const ProgramOptions& opts, bool more_arguments);

// The sound list that unpacking `bank` writes without -o: beside the bank,
// in a folder named after it without its extension (".d" appended when it
// has none): "sfx/game.dat" gives "sfx/game/game.txt", "sfx/game" gives
// "sfx/game.d/game.txt".
std::string default_list_name(const std::string& bank);

// Runs the bank mode that `opts` holds; returns the exit code.
int run_bank_command(const ProgramOptions& opts);

}  // namespace tonehoard
