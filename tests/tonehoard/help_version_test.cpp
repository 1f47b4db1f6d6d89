// --help and --version: answered before the sound list is read, on standard
// output, with exit code 0; every other command line keeps its meaning.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_files.h"
#include "wav_builder.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

const std::string kVersion = "Tonehoard - WAV to DAT sound bank creator (tonehoard) 1.0.0.2\n";
const std::string kBanner = "\n" + kVersion +
                            "  Created by the Tabulon authors; MIT License\n"
                            "----------------------------------------\n";
const std::string kUsage =
    "usage:\n"
    "    tonehoard [options] <filename>\n"
    "where <filename> should be the input sounds list file, and [options] are:\n"
    "    -v,--verbose             Verbose console output mode\n"
    "    -o<file>,--output<file>  Output sound bank file name\n";
const std::string kHelp = kUsage +
                          "further options:\n"
                          "    -l, --list <bank>        List the directory of a DAT sound bank\n"
                          "    -x, --extract <bank>     Unpack a DAT sound bank into WAV files and a sound list\n"
                          "                             (with -o: the sound list's name; the WAV files go beside it)\n"
                          "    --help                   Show this help and exit\n"
                          "    --version                Show the program's name and version and exit\n";

class HelpVersion : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::write_bytes(dir.file("boom.wav"), tonehoard_testing::wav_file(4, 0x40));
    testing_support::write_text(dir.file("fx.txt"), "header\nboom.wav 1\n");
  }

  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(TONEHOARD_EXE, args, dir.path());
  }

  // What the folder holds besides the list and its sample.
  std::vector<std::string> written_files() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = item.path().filename().string();
      if (name != "boom.wav" && name != "fx.txt") names.push_back(name);
    }
    return names;
  }

  TempDir dir;
};

TEST_F(HelpVersion, AreAnsweredBeforeTheListIsRead) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kHelp},
      {{"--version"}, kVersion},
      // Nothing else is read: not the list, not a missing one, not -o.
      {{"fx.txt", "--help"}, kHelp},
      {{"missing.txt", "--version"}, kVersion},
      {{"-v", "-o", "x.dat", "--help", "fx.txt", "more.txt"}, kHelp},
      // The first request counts; a valid abbreviation before it is fine.
      {{"--version", "--help"}, kVersion},
      {{"--ver", "--out=x.dat", "--help", "--version"}, kHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(written_files(), std::vector<std::string>{});
}

TEST_F(HelpVersion, OtherSpellingsKeepTheirMeaning) {
  const std::string exe = TONEHOARD_EXE;
  const std::string rejected = kBanner + kUsage;
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;  // glibc's wording for the option parser's own diagnostics
    const char* bank;  // written by the run, or null
  } cases[] = {
      // --ver still abbreviates --verbose, and only the full spellings count.
      {{"--ver", "-o", "v.dat", "fx.txt"},
       0,
       "boom.wav sfxid=1\n\n" + kBanner + "Loading sound sample \"boom.wav\".\nSaving DAT file \"v.dat\".\n",
       "",
       "v.dat"},
      {{"--he", "fx.txt"}, 11, rejected, exe + ": unrecognized option '--he'\n", nullptr},
      {{"--versio", "fx.txt"}, 11, rejected, exe + ": unrecognized option '--versio'\n", nullptr},
      {{"--help=yes", "fx.txt"}, 11, rejected, exe + ": unrecognized option '--help=yes'\n", nullptr},
      // An error before the request is reported as before.
      {{"--bogus", "--help"}, 11, rejected, exe + ": unrecognized option '--bogus'\n", nullptr},
      // An option's argument, or a name behind "--", is no request.
      {{"-o", "--help", "fx.txt"}, 0, "Saving DAT file \"--help\".\n", "", "--help"},
      {{"--output", "--version", "fx.txt"}, 0, "Saving DAT file \"--version\".\n", "", "--version"},
      {{"-o", "y.dat", "--", "--help"}, 11, rejected, "--help: No such file or directory\n"
                                                     "Couldn't load a list of input samples.\n", nullptr},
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
    EXPECT_EQ(written_files(), c.bank != nullptr ? std::vector<std::string>{c.bank} : std::vector<std::string>{});
    if (c.bank != nullptr) std::filesystem::remove(dir.path() / c.bank);
  }
}

}  // namespace
