#pragma once

// Loads one WAV file as a byte image. Nothing of the audio is parsed: the file
// must start with "RIFF", its RIFF size field R (bytes 4..7, the length after
// the 8-byte header) must not exceed the file's length or MAX_RIFF_SIZE, bytes
// beyond R + 8 are cut off, and the rest is kept whole, zero-padded to a
// multiple of 16.

#include <cstdint>

#include "records.h"

namespace tonehoard {

// The largest RIFF size field accepted: 128 MiB.
constexpr uint32_t MAX_RIFF_SIZE = 0x8000000;

// Results of load_inp_sample_file.
constexpr int16_t SAMPLE_LOADED = 0;
constexpr int16_t SAMPLE_CANNOT_OPEN = -1;
constexpr int16_t SAMPLE_BAD_CONTENT = -2;  // not RIFF, size too large, or unreadable data
constexpr int16_t SAMPLE_NO_HEADER = -4;    // fewer than 8 bytes

// Fills `smpl` from the file named by `sfile`. Its fname, zero22 and sfxid are
// set before the file is opened, so a failed load leaves them filled. Prints
// its own reason on failure, and a warning on standard output when more than
// 24 bytes follow the declared RIFF data.
int16_t load_inp_sample_file(SoundData& smpl, const SoundFile& sfile, ProgramOptions& opts);

}  // namespace tonehoard
