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

// Closes the sample file on every path out of the loader.
struct FileCloser {
  std::FILE* file;
  ~FileCloser() { std::fclose(file); }
};

// The length of an open file; none when the file cannot seek (a pipe, say).
// The position stays where it was, right after the header.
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

int16_t load_sample_bytes(const std::string& fname, std::vector<uint8_t>& buffer, LoadedSample& loaded,
                          bool warn_excess) {
  loaded = LoadedSample{};
  errno = 0;
  std::FILE* file = std::fopen(fname.c_str(), "rb");
  if (file == nullptr) {
    tabulon::print_system_error(fname);
    return SAMPLE_CANNOT_OPEN;
  }
  FileCloser closer{file};

  uint8_t header[RIFF_HEADER_SIZE];
  errno = 0;
  if (std::fread(header, 1, sizeof(header), file) != sizeof(header)) {
    tabulon::print_system_error(fname);
    return SAMPLE_NO_HEADER;
  }
  if (std::memcmp(header, "RIFF", 4) != 0) {
    std::fprintf(stderr, "%s: Not a RIFF/WAV file\n", fname.c_str());
    return SAMPLE_BAD_CONTENT;
  }
  const uint64_t riff_size = tabulon::read_int32_le_buf(header + 4);
  const std::optional<uint64_t> file_length = find_file_length(file);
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
    loaded.excess = *file_length - riff_size;
    if (warn_excess) print_excess_warning(fname, loaded.excess);
  }

  // One read into the buffer: the header is already in hand, and the stream
  // stands right after it, so the rest follows in one block (this also
  // serves a file that cannot seek).
  const auto length = static_cast<size_t>(read_length);
  if (length < RIFF_HEADER_SIZE) {  // the file shrank after its header was read
    std::fprintf(stderr, "%s: Cannot read the sample file\n", fname.c_str());
    return SAMPLE_BAD_CONTENT;
  }
  const size_t padded = (length + 15) & ~static_cast<size_t>(15);
  if (buffer.size() < padded) {
    try {
      buffer.resize(padded);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      tabulon::print_system_error(fname);
      return SAMPLE_NO_MEMORY;
    }
  }
  std::memcpy(buffer.data(), header, RIFF_HEADER_SIZE);
  const size_t rest = length - RIFF_HEADER_SIZE;
  if (std::fread(buffer.data() + RIFF_HEADER_SIZE, 1, rest, file) != rest) {
    std::fprintf(stderr, "%s: Cannot read the sample file\n", fname.c_str());
    return SAMPLE_BAD_CONTENT;
  }
  std::memset(buffer.data() + length, 0, padded - length);
  loaded.size = padded;
  loaded.length = length;
  return SAMPLE_LOADED;
}

int16_t load_inp_sample_file(SoundData& smpl, const SoundFile& sfile, ProgramOptions& /*opts*/) {
  smpl.fname = sfile.fname;
  smpl.data.clear();
  smpl.zero22 = 0;
  smpl.sfxid = sfile.sfxid;
  LoadedSample loaded;
  const int16_t status = load_sample_bytes(sfile.fname, smpl.data, loaded);
  if (status == SAMPLE_LOADED) smpl.data.resize(loaded.size);
  return status;
}

}  // namespace tonehoard
