#pragma once

// The records that the steps of a tonehoard run hand to one another: the
// command line with its sound list, the loaded samples, and the run-wide
// verbose flag.

#include <cstdint>
#include <string>
#include <vector>

namespace tonehoard {

// One entry of the sound list.
struct SoundFile {
  std::string fname;  // the name to open: the listed name joined to the list's folder
  int32_t sfxid = 0;  // the second field of the line; 0 when there is none
};

// One loaded sample: the WAV file as a byte image, padded to 16 bytes.
struct SoundData {
  std::string fname;          // the name the file was opened by; the bank name comes from it
  std::vector<uint8_t> data;  // RIFF header and data, zero-padded to a multiple of 16
  uint32_t zero22 = 0;        // always 0; stored in bytes 22..25 of the sample's record
  int32_t sfxid = 0;          // its low 8 bits are stored in the sample's record
};

// The parsed command line together with the loaded sound list.
struct ProgramOptions {
  std::vector<SoundFile> inp_files;  // the list's entries, in line order
  std::string fname_inp;             // the sound list file name
  std::string fname_out;             // the bank file name
  unsigned bank_mode = 0;            // BANK_LIST or BANK_EXTRACT (bank_commands.h); 0 packs
};

// Passed to the bank writer; it carries nothing yet.
struct WorkingSet {};

// Nonzero in verbose mode; each -v adds one.
extern int verbose;

}  // namespace tonehoard
