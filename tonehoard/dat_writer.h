#pragma once

// The DAT sound bank, for n samples, D the length of the distinct samples'
// bytes (all numbers little-endian):
//
//   0                 D bytes     the samples' bytes, back to back, each stored once
//   D                 32(n + 1)   the directory: record 0, then one record per sample
//   D + 32(n + 1)     18          trailer block 1: zeros, byte 5 = 1
//    + 18             144         trailer table: 9 entries of 16 bytes, all 0xFF except
//                                 entry 2 = {D, 0, 32(n + 1), D}
//    + 162            76          footer: 19 words of 0 except word 4 = D,
//                                 word 5 = 32(n + 1), word 18 = D + 32(n + 1)
//
// The file is D + 32(n + 1) + 238 bytes long. Every offset in it is 32-bit,
// so a bank that would reach 4 GiB is refused before anything is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "records.h"
#include "sample_sharing.h"

namespace tonehoard {

// One directory record, 32 bytes on disk:
//
//   0x00  name         18 bytes, at most 17 characters, NUL-padded
//   0x12  data_offset  4 bytes, file offset of the sample's bytes
//   0x16  zero22       4 bytes, always 0
//   0x1A  data_size    4 bytes, length of the sample's bytes
//   0x1E  sfxid        1 byte, the low 8 bits of the sample's sfxid
//   0x1F  zero31       1 byte, always 0
//
// e.g. "boom.wav" at offset 0x30, 0x40 bytes, sfxid 3:
//   62 6F 6F 6D 2E 77 61 76 00 00 00 00 00 00 00 00 00 00
//   30 00 00 00  00 00 00 00  40 00 00 00  03  00
struct SoundBankSample {
  SampleName name{};
  uint32_t data_offset = 0;
  uint32_t zero22 = 0;
  uint32_t data_size = 0;
  uint8_t sfxid = 0;
  uint8_t zero31 = 0;
};

constexpr size_t SOUND_BANK_SAMPLE_SIZE = 32;
constexpr size_t DAT_TRAILER_SIZE = 238;
// The largest bank whose every offset, and its length, fits in 32 bits.
constexpr uint64_t MAX_DAT_FILE_SIZE = 0xFFFFFFFFull;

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

// The 32 bytes of `record`, written at `out`.
void encode_sound_bank_sample(const SoundBankSample& record, uint8_t* out);

// The 238 trailer bytes for a directory at `directory_offset`.
std::array<uint8_t, DAT_TRAILER_SIZE> encode_dat_trailer(uint32_t directory_offset,
                                                         uint32_t directory_size);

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
