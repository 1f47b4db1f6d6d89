/*
 * Turns loaded samples into a finished bank in two stages: plan_sound_bank settles the offsets and
 * the total size in memory, then write_dat_file writes sample bytes, directory and trailer from
 * front to back. Planning first lets an oversized bank be refused before the output is opened. The
 * bytes must go out in the planned order, because the directory already holds their offsets. The
 * output is committed only after the last write has succeeded, and discarded otherwise.
 */
#include "dat_writer.h"

#include <cerrno>
#include <cstdio>

#include "common/atomic_output.h"
#include "common/le_fields.h"
#include "common/system_error.h"

namespace tonehoard {

namespace {

// An empty block succeeds without a call to fwrite, as an empty vector's data() may be null.
bool write_block(std::FILE* file, const uint8_t* bytes, size_t size) {
  return size == 0 || std::fwrite(bytes, 1, size, file) == size;
}

std::vector<uint8_t> encode_directory(const std::vector<SoundBankSample>& directory) {
  std::vector<uint8_t> bytes(directory.size() * SOUND_BANK_SAMPLE_SIZE);
  for (size_t i = 0; i < directory.size(); ++i) {
    encode_sound_bank_sample(directory[i], bytes.data() + i * SOUND_BANK_SAMPLE_SIZE);
  }
  return bytes;
}

}  // namespace

// Copies at most 17 characters into a zeroed array, so the name is always NUL-terminated.
// "sounds/boom.wav" gives "boom.wav"; a path ending in '/' gives an empty name.
SampleName make_bank_name(const std::string& fname) {
  const auto slash = fname.rfind('/');
  const auto start = slash == std::string::npos ? 0 : slash + 1;
  SampleName name{};
  fname.copy(name.data(), name.size() - 1, start);
  return name;
}

uint64_t compute_dat_file_size(uint64_t data_area_size, uint64_t samples_count) {
  // Neither figure can come near 2^58 in a real run; saturate rather than wrap
  // so that a bogus figure is refused too.
  constexpr uint64_t limit = uint64_t{1} << 58;
  // Below these limits the sum stays under 2^60. One sample of 4656 bytes gives 4656 + 64 + 238 =
  // 4958.
  if (data_area_size >= limit || samples_count >= limit / SOUND_BANK_SAMPLE_SIZE) return UINT64_MAX;
  return data_area_size + SOUND_BANK_SAMPLE_SIZE * (samples_count + 1) + DAT_TRAILER_SIZE;
}

// For samples of 100, 50 and 100 bytes where the third equals the first, the offsets are 0, 100
// and 0, `stored` is {0, 1} and the directory starts at 150. Record 0 then gets 150 + 4 * 32 =
// 278, and the file takes 516 bytes.
SoundBankLayout plan_sound_bank(const std::vector<SoundData>& samples, SampleHash hash) {
  SoundBankLayout layout;
  layout.directory.resize(samples.size() + 1);
  std::vector<SampleName> names(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) names[i] = make_bank_name(samples[i].fname);
  const std::vector<size_t> shared = find_shared_samples(names, samples, hash);

  uint64_t position = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    SoundBankSample& record = layout.directory[i + 1];
    record.name = names[i];
    record.zero22 = samples[i].zero22;
    // Keeps the low byte only: 259 is stored as 3.
    record.sfxid = static_cast<uint8_t>(samples[i].sfxid & 0xFF);
    record.data_size = static_cast<uint32_t>(samples[i].data.size());
    if (shared[i] != i) {
      // Relies on shared[i] naming an earlier sample, whose offset this loop has already set.
      record.data_offset = layout.directory[shared[i] + 1].data_offset;
      continue;
    }
    record.data_offset = static_cast<uint32_t>(position);
    // The position is counted in 64 bits, so the file size shows an oversized bank even where the
    // 32-bit fields have been cut.
    position += samples[i].data.size();
    layout.stored.push_back(i);
  }
  layout.directory_offset = position;
  layout.file_size = compute_dat_file_size(position, samples.size());
  // Record 0 tells where the trailer starts: the data and the directory together.
  layout.directory[0].data_size =
      static_cast<uint32_t>(position + SOUND_BANK_SAMPLE_SIZE * layout.directory.size());
  return layout;
}

void print_too_large_bank(const std::string& fname, uint64_t file_size) {
  std::fprintf(stderr, "%s: The sound bank would take %s bytes; a DAT file must stay below 4 GiB.\n",
               fname.c_str(), std::to_string(file_size).c_str());
}

// The trailer describes a directory that ends right where it starts itself, so nothing may be
// written between the two.
bool write_directory_and_trailer(std::FILE* file, const std::vector<SoundBankSample>& directory,
                                 uint64_t directory_offset) {
  const std::vector<uint8_t> bytes = encode_directory(directory);
  const auto trailer = encode_dat_trailer(static_cast<uint32_t>(directory_offset),
                                          static_cast<uint32_t>(bytes.size()));
  return write_block(file, bytes.data(), bytes.size()) && write_block(file, trailer.data(), trailer.size());
}

// `max_file_size` must not exceed MAX_DAT_FILE_SIZE, or the 32-bit offsets could be cut without
// notice.
int16_t write_dat_file(const std::vector<SoundData>& samples, const std::string& fname,
                       uint64_t max_file_size) {
  const SoundBankLayout layout = plan_sound_bank(samples);
  if (layout.file_size > max_file_size) {
    print_too_large_bank(fname, layout.file_size);
    return DAT_TOO_LARGE;
  }
  // At this point every offset is known to fit in 32 bits.

  // A size without a buffer of its own is ignored by some C libraries
  // (glibc keeps its 4 KiB), so the buffer is given; it outlives the stream.
  std::vector<char> write_buffer(WRITE_BUFFER_SIZE);
  // Declared after write_buffer, since locals are destroyed in reverse order and the buffer has to
  // go last.
  tabulon::OutputFile out;
  errno = 0;
  if (!tabulon::open_output_file(out, fname)) {
    tabulon::print_system_error(fname);
    return DAT_CANNOT_CREATE;
  }
  // setvbuf has to come before the first write to the stream.
  std::setvbuf(out.stream, write_buffer.data(), _IOFBF, write_buffer.size());

  errno = 0;
  bool written = true;
  for (size_t i : layout.stored) {
    written = write_block(out.stream, samples[i].data.data(), samples[i].data.size());
    if (!written) break;
  }
  written = written && write_directory_and_trailer(out.stream, layout.directory, layout.directory_offset);
  if (!written) {
    // Printed before the discard, while errno still describes the failed write.
    tabulon::print_system_error(fname);
    tabulon::discard_output_file(out);
    return DAT_WRITE_FAILED;
  }
  // Buffered bytes may not have reached the file yet, so a failure here counts as a failed write
  // too.
  if (!tabulon::commit_output_file(out)) {
    tabulon::print_system_error(fname);
    return DAT_WRITE_FAILED;
  }
  return DAT_SAVED;
}

int16_t save_dat_file(WorkingSet& /*ws*/, std::vector<SoundData>& samples,
                      const std::string& fname, ProgramOptions& /*opts*/) {
  return write_dat_file(samples, fname, MAX_DAT_FILE_SIZE);
}

}  // namespace tonehoard
