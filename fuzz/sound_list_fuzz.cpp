// The sound list reader on a fuzzed list file in a folder of its own, so
// that every entry is joined to the list's folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "records.h"
#include "sound_list.h"

namespace {

bool holds_blank(const std::string& text) {
  return text.find_first_of(" \t\r\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool folder_made = std::filesystem::create_directories(fuzz_support::scratch_path("sounds"));
  (void)folder_made;
  const std::string list = fuzz_support::write_scratch_file("sounds/list.txt", data, size);
  tonehoard::ProgramOptions opts;
  if (tonehoard::load_soundlist(opts, list) == 0) return 0;
  const std::string folder = fuzz_support::scratch_path("sounds/");
  for (const tonehoard::SoundFile& entry : opts.inp_files) {
    if (entry.fname.compare(0, folder.size(), folder) != 0) fuzz_support::fail("an entry outside the list's folder");
    const std::string listed = entry.fname.substr(folder.size());
    if (listed.empty() || holds_blank(listed)) fuzz_support::fail("an entry name that is no field of its line");
  }
  return 0;
}
