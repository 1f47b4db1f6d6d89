/*
 * Captures standard output around one fixed set of message calls and compares the whole text, so a
 * stray hint or a missing newline fails.
 */
#include "console.h"

#include <gtest/gtest.h>

#include <string>

#include "run_flags.h"

namespace {

// What the message helpers print with verbose mode off and on.
std::string printed(int verbose, void (*print)()) {
  dirsmith::verbose = verbose;
  testing::internal::CaptureStdout();
  print();
  const std::string out = testing::internal::GetCapturedStdout();
  // The flag outlives this call, so later tests in the process would inherit it.
  dirsmith::verbose = 0;
  return out;
}

void print_all() {
  dirsmith::print_line("Always.");
  dirsmith::print_hint("A hint.");
  // The L and UL suffixes match %ld and %08lX, which pads 0xABC to 00000ABC.
  dirsmith::print_verbose_line("Got %ld of %s at %08lXh.", 12L, "them", 0xABCUL);
  dirsmith::print_verbose_line("No figures.");
}

TEST(Console, HintsAndVerboseLinesAppearInVerboseModeOnly) {
  EXPECT_EQ(printed(0, print_all), "Always.\n");
  EXPECT_EQ(printed(1, print_all), "Always.\nA hint.\nGot 12 of them at 00000ABCh.\nNo figures.\n");
}

}  // namespace
