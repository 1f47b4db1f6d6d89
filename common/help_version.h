#pragma once

// --help and --version, which both programs answer before anything else of
// their command line is read, on standard output, with exit code 0.

#include <getopt.h>

#include <cstring>

namespace tabulon {

enum class HelpRequest { none, help, version };

// The request that the command line makes before its first error, if any.
// --help and --version count only spelled out in full, and they are not in
// the programs' option tables: there they would make abbreviations such as
// --ver (which means --verbose) ambiguous. So a quiet parse with the
// ordinary table meets them as unknown long options (optopt 0, the element
// just passed). It stops at the first real error, which the ordinary parse
// then reports; option arguments and everything behind "--" are never taken
// for a request.
inline HelpRequest find_help_request(int argc, char** argv, const char* short_options,
                                     const option* long_options) {
  HelpRequest request = HelpRequest::none;
  const int saved_opterr = opterr;
  opterr = 0;
  optind = 0;  // a full reset of the parser, in glibc and in mingw-w64
  for (;;) {
    const int letter = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (letter == -1) break;
    if (letter != '?') continue;
    if (optopt == 0 && std::strcmp(argv[optind - 1], "--help") == 0) request = HelpRequest::help;
    if (optopt == 0 && std::strcmp(argv[optind - 1], "--version") == 0) request = HelpRequest::version;
    break;
  }
  opterr = saved_opterr;
  optind = 0;  // the ordinary parse starts afresh
  return request;
}

// Answers the request of the command line, if it makes one: `print_help`
// gets the invocation name (null when there is none). True when it did.
inline bool answer_help_request(int argc, char** argv, const char* short_options, const option* long_options,
                                void (*print_help)(const char* argv0), void (*print_version)()) {
  const HelpRequest request = find_help_request(argc, argv, short_options, long_options);
  if (request == HelpRequest::help) print_help(argc > 0 ? argv[0] : nullptr);
  if (request == HelpRequest::version) print_version();
  return request != HelpRequest::none;
}

}  // namespace tabulon
