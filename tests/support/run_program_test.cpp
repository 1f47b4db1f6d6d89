/*
 * Runs the echo program through run_program and compares what it reports with what was passed,
 * then checks the names that TempDir gives to files.
 */
#include "run_program.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

using testing_support::run_program;
using testing_support::TempDir;

TEST(RunProgram, PassesArgumentsWholeAndCollectsBothStreamsAndTheExitCode) {
  TempDir dir;
  // Each argument after the first is one that a command line could split, drop or alter: a space,
  // an empty string, an inner quote, a backslash at the end, a tab. The leading 7 comes back as
  // exit code.
  const auto result = run_program(ECHO_ARGS_EXE,
                                  {"7", "two words", "", "quote\"inside", "back\\slash\\",
                                   "tab\there"},
                                  dir.path());
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(result.out, "name=echo_args\n"
                        "arg=[7]\n"
                        "arg=[two words]\n"
                        "arg=[]\n"
                        "arg=[quote\"inside]\n"
                        "arg=[back\\slash\\]\n"
                        "arg=[tab\there]\n"
                        "cwd=" + dir.path().filename().string() + "\n");
  EXPECT_EQ(result.err, "to stderr\n");
}

TEST(RunProgram, FileNamesUseForwardSlashes) {
  TempDir dir;
  const std::string name = dir.file("a.txt");
  EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  testing_support::write_text(name, "x\n");
  EXPECT_EQ(testing_support::read_text(name), "x\n");
}

}  // namespace
