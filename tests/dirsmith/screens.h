#pragma once

// The banner and the usage screen as dirsmith prints them, written out here
// rather than taken from the program, so that a change to either fails the
// tests that expect them.

#include <string>

namespace dirsmith_testing {

inline const std::string kVersionLine = "Tabulon (Dirsmith) 1.0.9.43\n";

inline const std::string kBanner = "\n" + kVersionLine +
                                   "  Created by the Tabulon authors; MIT License\n"
                                   "----------------------------------------\n";

// The usage screen names the program as it was started, without its folder.
inline std::string usage_screen(const std::string& program) {
  return "usage:\n"
         "    " + program +
         " [options] <filename>\n"
         "where <filename> should be the input PE file, and [options] are:\n"
         "    -v,--verbose             Verbose console output mode\n"
         "    -x,--extract             Extract data from input file\n"
         "    -o<file>,--output<file>  Output file name\n"
         "    -n<text>,--modname<text> Module name for export table\n"
         "    -m<file>,--map<file>     Input .MAP file name\n"
         "    -r<file>,--rmap<file>    Input .RMAP file name\n"
         "    -f<file>,--def<file>     Output .DEF file name\n"
         "    -p<text>,--prefix<text>  Function names prefix\n"
         "    -e<format>,--deff<format> .DEF output format.\n";
}

inline const std::string kUsage = usage_screen("dirsmith");

}  // namespace dirsmith_testing
