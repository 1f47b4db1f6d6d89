#pragma once

#include <cstdint>
#include <vector>

namespace dirsmith {

// Zero bytes kept behind the last byte of a loaded file. Header reads of a
// file shorter than the DOS header see zeros there instead of garbage.
inline constexpr uint32_t kImageSlack = 1024;

// The whole PE file in memory. `bytes` holds the file's `length` bytes
// followed by kImageSlack zero bytes; `length` never counts the slack.
// Operations that add a section grow both together.
struct FileImage {
  std::vector<uint8_t> bytes;
  int32_t length = 0;

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
};

// True when the `size` bytes at `offset` lie inside the file's `length`
// bytes. Computed in 64 bits so that no field read from the file can wrap.
inline bool image_contains(const FileImage& image, uint64_t offset, uint64_t size) {
  if (image.length < 0) return false;
  const uint64_t length = static_cast<uint64_t>(image.length);
  return offset <= length && size <= length - offset;
}

// Builds an image from raw file bytes, slack included.
inline FileImage make_file_image(const std::vector<uint8_t>& file_bytes) {
  FileImage image;
  image.bytes = file_bytes;
  image.bytes.resize(file_bytes.size() + kImageSlack, 0);
  image.length = static_cast<int32_t>(file_bytes.size());
  return image;
}

}  // namespace dirsmith
