// The DAT bank writer fed with fuzzed samples. The written bank is decoded
// here independently of the writer: its size, trailer and every record's
// bytes must match, so a shared copy can never stand in for a different
// sound.
//
// Input: samples one after another, each as
//   byte        length of its file name, then the name
//   byte        sfxid
//   2 bytes     length of its data (little-endian), then the data
// The data is zero-padded to 16 bytes, as the WAV reader leaves it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dat_writer.h"
#include "fuzz_support.h"
#include "records.h"

namespace {

// A bank holds few samples before its bytes run out.
constexpr size_t kMaxSamples = 64;

std::vector<tonehoard::SoundData> take_samples(fuzz_support::ByteReader& input) {
  std::vector<tonehoard::SoundData> samples;
  while (input.remaining() > 0 && samples.size() < kMaxSamples) {
    tonehoard::SoundData sample;
    sample.fname = input.take_bytes(input.take_u8());
    sample.sfxid = static_cast<int8_t>(input.take_u8());
    const std::string bytes = input.take_bytes(input.take_u16());
    sample.data.assign(bytes.begin(), bytes.end());
    sample.data.resize((sample.data.size() + 15) & ~size_t{15}, 0);
    samples.push_back(std::move(sample));
  }
  return samples;
}

uint32_t le32(const std::string& bank, size_t offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(bank.data() + offset);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string expected_name(const std::string& fname) {
  const size_t slash = fname.rfind('/');
  std::string name = slash == std::string::npos ? fname : fname.substr(slash + 1);
  name = name.substr(0, std::min(name.find('\0'), name.size()));
  return name.substr(0, 17);
}

void check_record(const std::string& bank, size_t record, uint32_t data_area,
                  const tonehoard::SoundData& sample) {
  const std::string name = expected_name(sample.fname);
  if (std::strncmp(bank.data() + record, name.c_str(), 18) != 0 || bank[record + 17] != '\0') {
    fuzz_support::fail("a record's name is not the sample's bank name");
  }
  const uint32_t offset = le32(bank, record + 18);
  const uint32_t size = le32(bank, record + 26);
  if (size != sample.data.size()) fuzz_support::fail("a record's size is not the sample's");
  if (offset % 16 != 0 || offset > data_area || size > data_area - offset) {
    fuzz_support::fail("a record points outside the data area");
  }
  if (size != 0 && std::memcmp(bank.data() + offset, sample.data.data(), size) != 0) {
    fuzz_support::fail("a record points at bytes of another sound");
  }
  if (le32(bank, record + 22) != 0 || static_cast<uint8_t>(bank[record + 30]) != static_cast<uint8_t>(sample.sfxid) ||
      bank[record + 31] != 0) {
    fuzz_support::fail("a record's small fields are wrong");
  }
}

void check_bank(const std::string& bank, const std::vector<tonehoard::SoundData>& samples) {
  if (bank.size() < 4 + tonehoard::DAT_TRAILER_SIZE) fuzz_support::fail("bank shorter than its trailer");
  const uint32_t trailer = le32(bank, bank.size() - 4);
  const uint64_t directory_size = 32 * (uint64_t{samples.size()} + 1);
  if (uint64_t{trailer} + tonehoard::DAT_TRAILER_SIZE != bank.size() || trailer < directory_size) {
    fuzz_support::fail("the footer does not point at the trailer");
  }
  const uint32_t data_area = trailer - static_cast<uint32_t>(directory_size);
  if (le32(bank, data_area + 26) != trailer) fuzz_support::fail("record 0 does not hold the directory's end");
  for (size_t i = 0; i < samples.size(); ++i) check_record(bank, data_area + 32 * (i + 1), data_area, samples[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ByteReader input(data, size);
  std::vector<tonehoard::SoundData> samples = take_samples(input);
  const std::string path = fuzz_support::scratch_path("bank.dat");
  tonehoard::WorkingSet ws;
  tonehoard::ProgramOptions opts;
  if (tonehoard::save_dat_file(ws, samples, path, opts) != tonehoard::DAT_SAVED) {
    fuzz_support::fail("a small bank was not written");
  }
  check_bank(fuzz_support::read_whole_file(path), samples);
  return 0;
}
