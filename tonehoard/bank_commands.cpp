/*
 * Checks the command line of the two bank modes and then runs the chosen one. Listing needs only
 * the bank's name, while extraction also needs a sound list name, either given or derived from the
 * bank. The checks are to pass before the run, which does not repeat them.
 */
#include "bank_commands.h"

#include <cstdio>

#include "bank_listing.h"
#include "bank_unpacking.h"
#include "dat_file.h"
#include "file_names.h"
#include "options.h"

namespace tonehoard {

int accept_bank_command_line(const ProgramOptions& opts, bool more_arguments) {
  if (opts.bank_mode == (BANK_LIST | BANK_EXTRACT)) {
    std::fprintf(stderr, "Only one of -l and -x may be given.\n");
    return 0;
  }
  if (opts.bank_mode == BANK_LIST && !opts.fname_out.empty()) {
    std::fprintf(stderr, "The output option cannot be used with -l.\n");
    return 0;
  }
  if (opts.fname_inp.empty() || more_arguments) {
    std::fprintf(stderr, "Incorrectly specified input file name.\n");
    return 0;
  }
  // -o names the list; a name that ends in a folder separator names none.
  if (opts.bank_mode == BANK_EXTRACT && !opts.fname_out.empty() &&
      file_name_strip_path(opts.fname_out).empty()) {
    std::fprintf(stderr, "Incorrectly specified output file name.\n");
    return 0;
  }
  return 1;
}

std::string default_list_name(const std::string& bank) {
  const std::string name = file_name_strip_path(bank);
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const bool has_extension = dot != std::string::npos && dot != 0;
  // For "sfx/.bank" the dot is at 0, so the whole name is the stem and the list becomes
  // "sfx/.bank.d/.bank.txt". Without the ".d" the folder would have the same path as the bank
  // itself.
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string folder_name = has_extension ? stem : stem + ".d";
  const std::string folder = bank.substr(0, bank.size() - name.size()) + folder_name;
  return folder + "/" + stem + ".txt";
}

int run_bank_command(const ProgramOptions& opts) {
  if (opts.bank_mode == BANK_LIST) return list_sound_bank(opts.fname_inp);
  if (verbose) show_head();
  const std::string list = opts.fname_out.empty() ? default_list_name(opts.fname_inp) : opts.fname_out;
  return unpack_sound_bank(opts.fname_inp, list);
}

}  // namespace tonehoard
