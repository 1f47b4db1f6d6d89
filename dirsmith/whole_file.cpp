#include "whole_file.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <utility>

#include "atomic_output.h"
#include "common/file_length.h"
#include "console.h"
#include "large_block.h"

namespace dirsmith {

namespace {

// Inserting a section body into an image that has the room moves only the
// bytes behind it; without the room the whole image is copied into a new
// buffer, once per section. Best effort: without the room the image grows
// as it must. The image's memory is placed for large pages (ImageAllocator).
void reserve_growth_room(FileImage& image, size_t loaded, size_t growth_room) {
  try {
    image.bytes.reserve(loaded + growth_room);
  } catch (const std::exception&) {
    // too large for the address space; only the image itself is needed
  }
}

}  // namespace

namespace {

// A folder opens for reading on some systems and not on others; it is
// refused as a file that cannot be opened everywhere.
bool names_a_folder(const char* fname) {
  std::error_code ignored;
  return std::filesystem::is_directory(fname, ignored);
}

}  // namespace

int32_t read_file_to_memory(const char* fname, FileImage& image, size_t growth_room) {
  image = FileImage{};
  std::FILE* file = names_a_folder(fname) ? nullptr : std::fopen(fname, "rb");
  if (file == nullptr) {
    std::printf("Can't open '%s' for reading!\n", fname);
    return -1;
  }
  // The image length is a signed 32-bit count; a longer file is refused
  // before anything is allocated for it.
  const int64_t length = tabulon::file_length_opened(file);
  if (length <= 0 || length > std::numeric_limits<int32_t>::max()) {
    std::printf("Read error in '%s'.\n", fname);
    std::fclose(file);
    return -4;
  }
  const size_t loaded = static_cast<size_t>(length) + kImageSlack;
  reserve_growth_room(image, loaded, growth_room);
  try {
    // The file's bytes are read over the room as it is; only the slack
    // behind them, which header reads of a short file see, is zeroed.
    image.bytes.resize(loaded);
    std::fill(image.bytes.begin() + length, image.bytes.end(), uint8_t{0});
  } catch (const std::bad_alloc&) {
    std::printf("Cannot reserve memory to load '%s'.\n", fname);
    std::fclose(file);
    return -3;
  }
  if (std::fread(image.data(), 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    std::printf("Read error in '%s'.\n", fname);
    std::fclose(file);
    image = FileImage{};
    return -4;
  }
  std::fclose(file);
  image.length = static_cast<int32_t>(length);
  return image.length;
}

namespace {

// The image goes to the stream a piece at a time, each piece handed on to
// the disk at once (kOutputWriteBackStep); in one write its writeback would
// start only at the commit.
bool write_handing_to_disk(OutputFile& out, const uint8_t* bytes, size_t length) {
  constexpr size_t kPiece = kOutputWriteBackStep;
  for (size_t written = 0; written < length;) {
    const size_t piece = std::min(kPiece, length - written);
    if (std::fwrite(bytes + written, 1, piece, out.stream) != piece) return false;
    written += piece;
    if (std::fflush(out.stream) != 0) return false;
    write_back_early(out, written, kOutputWriteBackStep);
  }
  return true;
}

}  // namespace

Status write_file_from_memory(const char* fname, FileImage& image) {
  const FileImage owned = std::exchange(image, FileImage{});
  OutputFile out;
  if (!open_output_file(out, fname)) {
    std::printf("Can't open '%s' for writing!\n", fname);
    print_hint("Check if it's not read-only, and you have rights to write it.");
    return -1;
  }
  const size_t length = owned.length > 0 ? static_cast<size_t>(owned.length) : 0;
  bool ok = write_handing_to_disk(out, owned.data(), length);
  if (ok) {
    ok = commit_output_file(out);
  } else {
    discard_output_file(out);
  }
  if (!ok) {
    std::printf("Write error in '%s'.\n", fname);
    return -5;
  }
  return 0;
}

}  // namespace dirsmith
