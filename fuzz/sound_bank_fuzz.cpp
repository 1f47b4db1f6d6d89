// The bank reader, lister and unpacker on a fuzzed bank file. Whatever
// reads also lists, and unpacking agrees with the listing on whether the
// bank reads. Nothing is written outside the unpacking's folder, no link is
// made, and a bank that unpacks without a single warning packs back from
// its list to the very same bytes.
//
// Input: the bank file itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bank_commands.h"
#include "bank_listing.h"
#include "bank_unpacking.h"
#include "dat_writer.h"
#include "fuzz_support.h"
#include "records.h"
#include "sound_list.h"
#include "wav_reader.h"

namespace {

// Only the bank and the unpacking's folder may stand in the scratch folder,
// and nothing in it may be a link.
void check_scratch_folder() {
  const std::filesystem::path root = fuzz_support::scratch_dir();
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name != "bank.dat" && name != "out") fuzz_support::fail("unpacking wrote beside its folder");
  }
  std::error_code ec;
  if (!std::filesystem::exists(root / "out", ec)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "out")) {
    if (entry.is_symlink()) fuzz_support::fail("unpacking made a link");
  }
}

// Packs the unpacked list again, as `tonehoard -o again.dat out/bank.txt` does.
std::string pack_again(const std::string& list) {
  tonehoard::ProgramOptions opts;
  if (!tonehoard::load_soundlist(opts, list)) fuzz_support::fail("the unpacked list does not read");
  std::vector<tonehoard::SoundData> samples(opts.inp_files.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    if (tonehoard::load_inp_sample_file(samples[i], opts.inp_files[i], opts) != tonehoard::SAMPLE_LOADED) {
      fuzz_support::fail("an unpacked sample does not load, yet no warning said so");
    }
  }
  const std::string again = fuzz_support::scratch_path("again.dat");
  if (tonehoard::write_dat_file(samples, again, tonehoard::MAX_DAT_FILE_SIZE) != tonehoard::DAT_SAVED) {
    fuzz_support::fail("the unpacked list does not pack");
  }
  std::string bytes = fuzz_support::read_whole_file(again);
  std::filesystem::remove(again);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  std::filesystem::remove_all(fuzz_support::scratch_path("out"), ec);
  const std::string bank = fuzz_support::write_scratch_file("bank.dat", data, size);

  const int listed = tonehoard::list_sound_bank(bank);
  if (listed != tonehoard::kExitBankDone && listed != tonehoard::kExitBankDamaged) {
    fuzz_support::fail("a bank in a file was neither listed nor refused as damaged");
  }
  const std::string list = fuzz_support::scratch_path("out/bank.txt");
  size_t warnings = 0;
  const int unpacked = tonehoard::unpack_sound_bank(bank, list, &warnings);
  if (unpacked != listed) fuzz_support::fail("unpacking and listing disagree on whether the bank reads");
  check_scratch_folder();
  if (unpacked != tonehoard::kExitBankDone) {
    if (std::filesystem::exists(fuzz_support::scratch_path("out"), ec)) {
      fuzz_support::fail("a damaged bank left files behind");
    }
    return 0;
  }
  if (warnings == 0 && pack_again(list) != std::string(reinterpret_cast<const char*>(data), size)) {
    fuzz_support::fail("a bank unpacked without warnings packs back to other bytes");
  }
  return 0;
}
