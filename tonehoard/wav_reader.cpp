#include "wav_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "common/file_length.h"
#include "common/le_fields.h"
#include "common/system_error.h"

namespace tonehoard {

namespace {

constexpr size_t RIFF_HEADER_SIZE = 8;

// The length of an open file; none when the file cannot seek (a pipe, say).
// The position stays where it was.
std::optional<uint64_t> find_file_length(std::FILE* file) {
  const int64_t length = tabulon::file_length_opened(file);
  if (length < 0) return std::nullopt;
  return static_cast<uint64_t>(length);
}

}  // namespace

void print_excess_warning(const std::string& fname, uint64_t excess) {
  std::printf("%s: Sample has %s excessive bytes and will be truncated.\n", fname.c_str(),
              std::to_string(excess).c_str());
}

OpenedSample::~OpenedSample() {
  if (file != nullptr) std::fclose(file);
}

void print_unreadable_sample(const std::string& fname) {
  std::fprintf(stderr, "%s: Cannot read the sample file\n", fname.c_str());
}

int16_t open_sample_file(const std::string& fname, OpenedSample& sample, bool warn_excess) {
  sample.loaded = LoadedSample{};
  errno = 0;
  sample.file = std::fopen(fname.c_str(), "rb");
  if (sample.file == nullptr) {
    tabulon::print_system_error(fname);
    return SAMPLE_CANNOT_OPEN;
  }
  // Its bytes are read in a few large blocks straight into the caller's
  // buffer: a stream buffer would only copy them once more, and cost a
  // status call and an allocation of its own for every sample.
  std::setvbuf(sample.file, nullptr, _IONBF, 0);
  const std::optional<uint64_t> file_length = find_file_length(sample.file);
  errno = 0;
  if (std::fread(sample.header, 1, RIFF_HEADER_SIZE, sample.file) != RIFF_HEADER_SIZE) {
    tabulon::print_system_error(fname);
    return SAMPLE_NO_HEADER;
  }
  if (std::memcmp(sample.header, "RIFF", 4) != 0) {
    std::fprintf(stderr, "%s: Not a RIFF/WAV file\n", fname.c_str());
    return SAMPLE_BAD_CONTENT;
  }
  const uint64_t riff_size = tabulon::read_int32_le_buf(sample.header + 4);
  if ((file_length && riff_size > *file_length) || riff_size > MAX_RIFF_SIZE) {
    std::fprintf(stderr, "%s: The RIFF/WAV file header informs of too large file size\n", fname.c_str());
    return SAMPLE_BAD_CONTENT;
  }

  // Bytes after the declared RIFF data are dropped. Up to 24 of them are
  // common padding and dropped silently; more earn a warning whose count, as
  // it always has, includes the 8 header bytes. A file whose length cannot be
  // found is read up to its declared end, without a warning.
  uint64_t read_length = riff_size + RIFF_HEADER_SIZE;
  if (file_length && read_length >= *file_length) {
    read_length = *file_length;  // whole file, even if up to 8 bytes short
  } else if (file_length && riff_size + 32 < *file_length) {
    sample.loaded.excess = *file_length - riff_size;
    if (warn_excess) print_excess_warning(fname, sample.loaded.excess);
  }
  if (read_length < RIFF_HEADER_SIZE) {  // the file shrank after its header was read
    print_unreadable_sample(fname);
    return SAMPLE_BAD_CONTENT;
  }
  sample.loaded.length = static_cast<size_t>(read_length);
  sample.loaded.size = (sample.loaded.length + 15) & ~static_cast<size_t>(15);
  return SAMPLE_LOADED;
}

bool grow_sample_buffer(const std::string& fname, std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() >= size) return true;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    tabulon::print_system_error(fname);
    return false;
  }
  return true;
}

int16_t read_sample_bytes(const std::string& fname, OpenedSample& sample, std::vector<uint8_t>& buffer) {
  // One read into the buffer: the header is already in hand, and the stream
  // stands right after it, so the rest follows in one block (this also
  // serves a file that cannot seek).
  const size_t length = sample.loaded.length;
  const size_t padded = sample.loaded.size;
  if (!grow_sample_buffer(fname, buffer, padded)) return SAMPLE_NO_MEMORY;
  std::memcpy(buffer.data(), sample.header, RIFF_HEADER_SIZE);
  const size_t rest = length - RIFF_HEADER_SIZE;
  if (std::fread(buffer.data() + RIFF_HEADER_SIZE, 1, rest, sample.file) != rest) {
    print_unreadable_sample(fname);
    return SAMPLE_BAD_CONTENT;
  }
  std::memset(buffer.data() + length, 0, padded - length);
  return SAMPLE_LOADED;
}

int16_t load_inp_sample_file(SoundData& smpl, const SoundFile& sfile, ProgramOptions& /*opts*/) {
  smpl.fname = sfile.fname;
  smpl.data.clear();
  smpl.zero22 = 0;
  smpl.sfxid = sfile.sfxid;
  OpenedSample sample;
  int16_t status = open_sample_file(sfile.fname, sample);
  if (status == SAMPLE_LOADED) status = read_sample_bytes(sfile.fname, sample, smpl.data);
  if (status == SAMPLE_LOADED) smpl.data.resize(sample.loaded.size);
  return status;
}

}  // namespace tonehoard
