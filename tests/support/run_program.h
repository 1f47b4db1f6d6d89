#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exit_code = -1;   // the program's exit code; -1 if it did not exit normally
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

// Runs `program` with `args` in the folder `cwd`, standard input empty, and
// collects its exit code and both output streams.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

}  // namespace testing_support
