// The WAV sample reader on a fuzzed sample file. A loaded sample must be
// exactly what the RIFF header declares: the file up to the declared end
// (or its real end, when that comes first), zero-padded to 16 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "records.h"
#include "wav_reader.h"

namespace {

uint32_t declared_size(const uint8_t* data) {
  return static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8) |
         (static_cast<uint32_t>(data[6]) << 16) | (static_cast<uint32_t>(data[7]) << 24);
}

void check_loaded(const tonehoard::SoundData& smpl, const uint8_t* data, size_t size) {
  if (size < 8 || std::memcmp(data, "RIFF", 4) != 0) fuzz_support::fail("loaded a file without RIFF header");
  const uint64_t declared = declared_size(data);
  if (declared > size || declared > tonehoard::MAX_RIFF_SIZE) fuzz_support::fail("loaded a file whose size field is too large");
  const uint64_t kept = declared + 8 < size ? declared + 8 : size;
  if (smpl.data.size() != ((kept + 15) & ~uint64_t{15})) fuzz_support::fail("sample length is not the declared one padded to 16");
  if (std::memcmp(smpl.data.data(), data, kept) != 0) fuzz_support::fail("sample bytes differ from the file");
  for (size_t i = kept; i < smpl.data.size(); ++i) {
    if (smpl.data[i] != 0) fuzz_support::fail("sample padding is not zero");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tonehoard::SoundFile sfile;
  sfile.fname = fuzz_support::write_scratch_file("sample.wav", data, size);
  sfile.sfxid = 7;
  tonehoard::ProgramOptions opts;
  tonehoard::SoundData smpl;
  const int16_t result = tonehoard::load_inp_sample_file(smpl, sfile, opts);
  if (smpl.fname != sfile.fname || smpl.sfxid != 7 || smpl.zero22 != 0) fuzz_support::fail("sample record not filled");
  if (result == tonehoard::SAMPLE_LOADED) check_loaded(smpl, data, size);
  return 0;
}
