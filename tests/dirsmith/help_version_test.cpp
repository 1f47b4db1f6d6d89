// --help and --version: answered before the PE file is read, on standard
// output, with exit code 0; every other command line keeps its meaning.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_files.h"
#include "screens.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

const std::string& kVersion = dirsmith_testing::kVersionLine;
using dirsmith_testing::kBanner;
using dirsmith_testing::kUsage;
const std::string kHelp = kUsage +
                          "further options:\n"
                          "    --help                   Show this help and exit\n"
                          "    --version                Show the program's name and version and exit\n"
                          "    --map-format=<form>      Form of the .MAP file: auto (default), plain, linker, nm\n"
                          "    --map-statics            Also export a linker map's static symbols\n"
                          "    --strip-underscore       Remove one leading underscore from each symbol name\n"
                          "    --allow-aliases          Let several names share one address\n";

class HelpVersion : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(DIRSMITH_EXE, args, dir.path());
  }

  bool folder_is_empty() const { return std::filesystem::is_empty(dir.path()); }

  TempDir dir;
};

TEST_F(HelpVersion, AreAnsweredBeforeTheFileIsRead) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kHelp},
      {{"--version"}, kVersion},
      // Nothing else is read: a missing input, two inputs, any options.
      {{"missing.exe", "--help"}, kHelp},
      {{"-x", "-r", "a.rmap", "--version", "a.exe", "b.exe"}, kVersion},
      // The first request counts; valid abbreviations before it are fine.
      {{"--version", "--help"}, kVersion},
      {{"--ver", "--ext", "--mod=M", "--help", "--version"}, kHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(folder_is_empty());
}

TEST_F(HelpVersion, OtherSpellingsKeepTheirMeaning) {
  const std::string exe = DIRSMITH_EXE;
  const std::string rejected = kBanner + kUsage;
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;  // glibc's wording for the option parser's own diagnostics
  } cases[] = {
      // --ver still abbreviates --verbose (the banner), and only the full
      // spellings count.
      {{"--ver", "game.exe"}, 1, kBanner + "Can't open 'game.exe' for reading!\n", ""},
      {{"--he", "game.exe"}, 11, rejected, exe + ": unrecognized option '--he'\n"},
      {{"--versio", "game.exe"}, 11, rejected, exe + ": unrecognized option '--versio'\n"},
      {{"--version=2", "game.exe"}, 11, rejected, exe + ": unrecognized option '--version=2'\n"},
      // An error before the request is reported as before.
      {{"-z", "--help"}, 11, rejected, exe + ": invalid option -- 'z'\n"},
      // An option's argument, or a name behind "--", is no request.
      {{"-m", "--help", "game.exe"}, 1, "Can't open 'game.exe' for reading!\n", ""},
      {{"-xp", "--version", "game.exe"}, 1, "Can't open 'game.exe' for reading!\n", ""},
      {{"--", "--help"}, 1, "Can't open '--help' for reading!\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
#ifdef __GLIBC__
    EXPECT_EQ(r.err, c.err);
#else
    EXPECT_EQ(r.err.empty(), c.err.empty());
#endif
  }
  EXPECT_TRUE(folder_is_empty());
}

}  // namespace
