#pragma once

// The base relocations of a PE file as binutils' objdump decodes them: a
// decoder of its own, to check the tables that dirsmith writes.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace testing_support {

// objdump for PE files, or "" when none is installed. A Windows test
// program cannot run the Linux objdump (under Wine it would start, but
// neither its arguments nor its exit code cross over); the end-to-end
// checks run objdump on the Windows program's output instead.
inline std::string find_pe_objdump() {
#ifdef _WIN32
  return "";
#endif
  for (const char* path : {"/usr/bin/i686-w64-mingw32-objdump", "/usr/bin/objdump"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

// "rva type" per fixup ("1010 HIGHLOW"), in table order, as `objdump -p`
// lists them; padding words show as ABSOLUTE at the page itself.
inline std::vector<std::string> objdump_base_relocations(const std::string& objdump, const std::string& file,
                                                         const std::filesystem::path& cwd) {
  const RunResult run = run_program(objdump, {"-p", file}, cwd);
  std::vector<std::string> fixups;
  const auto start = run.out.find("PE File Base Relocations");
  if (run.exit_code != 0 || start == std::string::npos) return {"objdump failed: " + run.err};
  std::istringstream lines(run.out.substr(start));
  std::string line;
  while (std::getline(lines, line)) {
    const auto open = line.find('[');
    const auto close = line.find(']');
    if (line.rfind("\treloc", 0) != 0 || open == std::string::npos || close == std::string::npos) continue;
    std::string rva = line.substr(open + 1, close - open - 1);
    rva.erase(0, rva.find_first_not_of(' '));
    fixups.push_back(rva + " " + line.substr(close + 2));
  }
  return fixups;
}

}  // namespace testing_support
