#pragma once

// The DAT sound bank writer; dat_file.h shows the layout it writes. Every
// offset in a bank is 32-bit, so a bank that would reach 4 GiB is refused
// before anything is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dat_file.h"
#include "records.h"
#include "sample_sharing.h"

namespace tonehoard {

// Many samples are a few KB; a larger stream buffer writes them in fewer
// calls. Samples larger than the buffer go straight from their own bytes.
constexpr size_t WRITE_BUFFER_SIZE = 256 * 1024;

// Results of save_dat_file.
constexpr int16_t DAT_SAVED = 0;
constexpr int16_t DAT_CANNOT_CREATE = -1;
constexpr int16_t DAT_WRITE_FAILED = -5;
constexpr int16_t DAT_TOO_LARGE = -6;

// Where each sample's bytes go, worked out before any byte is written.
struct SoundBankLayout {
  std::vector<SoundBankSample> directory;  // record 0, then record i + 1 for sample i
  std::vector<size_t> stored;              // the samples whose bytes are written, in file order
  uint64_t directory_offset = 0;           // D
  uint64_t file_size = 0;
};

// The bank name of a sample file: the text after the last '/' ('\' is kept
// as part of the name), cut to 17 characters.
SampleName make_bank_name(const std::string& fname);

// D + 32(n + 1) + 238, without overflow for any input.
uint64_t compute_dat_file_size(uint64_t data_area_size, uint64_t samples_count);

// Fills the directory and picks the samples to store; samples equal in bank
// name, size and bytes share the first one's bytes. The offsets are exact
// only when file_size does not exceed MAX_DAT_FILE_SIZE.
SoundBankLayout plan_sound_bank(const std::vector<SoundData>& samples,
                                SampleHash hash = hash_sample_bytes);

// The refusal of a bank of `file_size` bytes, on standard error.
void print_too_large_bank(const std::string& fname, uint64_t file_size);

// Writes the directory (its records encoded) at the file's position, which
// is `directory_offset`, and the trailer after it; false when a write failed.
bool write_directory_and_trailer(std::FILE* file, const std::vector<SoundBankSample>& directory,
                                 uint64_t directory_offset);

// Writes the bank of `samples` to `fname`, refusing (DAT_TOO_LARGE, nothing
// written) a bank larger than `max_file_size`. The file appears whole or not
// at all: a failure leaves an older file of that name as it was.
int16_t write_dat_file(const std::vector<SoundData>& samples, const std::string& fname,
                       uint64_t max_file_size);

// Writes the bank of `samples` to `fname`; prints the reason on standard
// error on failure and nothing on success.
int16_t save_dat_file(WorkingSet& ws, std::vector<SoundData>& samples, const std::string& fname,
                      ProgramOptions& opts);

}  // namespace tonehoard
