#pragma once

// Loads one WAV file as a byte image. Nothing of the audio is parsed: the file
// must start with "RIFF", its RIFF size field R (bytes 4..7, the length after
// the 8-byte header) must not exceed the file's length or MAX_RIFF_SIZE, bytes
// beyond R + 8 are cut off, and the rest is kept whole, zero-padded to a
// multiple of 16.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "records.h"

namespace tonehoard {

// The largest RIFF size field accepted: 128 MiB.
constexpr uint32_t MAX_RIFF_SIZE = 0x8000000;

// Results of load_inp_sample_file.
constexpr int16_t SAMPLE_LOADED = 0;
constexpr int16_t SAMPLE_CANNOT_OPEN = -1;
constexpr int16_t SAMPLE_BAD_CONTENT = -2;  // not RIFF, size too large, or unreadable data
constexpr int16_t SAMPLE_NO_MEMORY = -3;    // no memory for the sample's bytes
constexpr int16_t SAMPLE_NO_HEADER = -4;    // fewer than 8 bytes

// What loading a sample found besides its bytes.
struct LoadedSample {
  size_t size = 0;      // the bytes kept, padded to 16
  size_t length = 0;    // of them, the bytes taken from the file
  uint64_t excess = 0;  // the count of the excess warning; 0 when none is due
};

// A sample file that is open, its header read and checked: what remains is
// to take its bytes. Closed when it dies.
struct OpenedSample {
  std::FILE* file = nullptr;  // the stream stands right after the header
  uint8_t header[8] = {};
  LoadedSample loaded;        // what the header and the file's length say
  OpenedSample() = default;
  OpenedSample(const OpenedSample&) = delete;
  OpenedSample& operator=(const OpenedSample&) = delete;
  ~OpenedSample();
};

// Opens the sample file `fname` and checks its header as
// load_inp_sample_file does, printing the same reasons, and the excess
// warning when `warn_excess` is set.
int16_t open_sample_file(const std::string& fname, OpenedSample& sample, bool warn_excess = true);

// Reads the bytes of an opened sample into the start of `buffer`, which
// grows when it is too small and is never shrunk, so that one buffer serves
// a whole run and its bytes are allocated and zeroed only once. The padding
// up to 16 is zeroed; bytes beyond the sample keep what they held. A buffer
// that cannot be had is reported as "<fname>: <system text for ENOMEM>".
int16_t read_sample_bytes(const std::string& fname, OpenedSample& sample, std::vector<uint8_t>& buffer);

// Grows `buffer` to at least `size` bytes; false, with the reason printed
// for `fname`, when the memory cannot be had.
bool grow_sample_buffer(const std::string& fname, std::vector<uint8_t>& buffer, size_t size);

// The message for bytes of a sample that cannot be read.
void print_unreadable_sample(const std::string& fname);

// The warning for a sample with more than 24 bytes beyond its RIFF data.
void print_excess_warning(const std::string& fname, uint64_t excess);

// Fills `smpl` from the file named by `sfile`. Its fname, zero22 and sfxid are
// set before the file is opened, so a failed load leaves them filled. Prints
// its own reason on failure, and a warning on standard output when more than
// 24 bytes follow the declared RIFF data.
int16_t load_inp_sample_file(SoundData& smpl, const SoundFile& sfile, ProgramOptions& opts);

}  // namespace tonehoard
