#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "large_block.h"

namespace dirsmith {

// The memory of a file image: placed for large pages where the system
// offers them, and left as it is when the image grows by a resize, since
// the load reads the file over those bytes at once and filling them with
// zeros first would cost as much again. Every other way of growing (an
// insert, a resize with a value) writes its bytes as usual.
template <typename T>
struct ImageAllocator {
  using value_type = T;

  ImageAllocator() = default;
  template <typename U>
  ImageAllocator(const ImageAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = allocate_large_block(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept { LargeBlockDeleter()(block); }

  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const ImageAllocator<U>&) const noexcept {
    return true;
  }
};

// The bytes of an image: a vector with that memory, which converts to and
// compares with a plain byte vector, as the callers that hold file bytes
// in one (fixtures, fuzz inputs) have them.
class ImageBytes : public std::vector<uint8_t, ImageAllocator<uint8_t>> {
 public:
  using Base = std::vector<uint8_t, ImageAllocator<uint8_t>>;
  using Base::Base;

  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }

  friend bool operator==(const ImageBytes& image, const std::vector<uint8_t>& plain) {
    return image.size() == plain.size() && std::equal(image.begin(), image.end(), plain.begin());
  }
};

// Zero bytes kept behind the last byte of a loaded file. Header reads of a
// file shorter than the DOS header see zeros there instead of garbage.
inline constexpr uint32_t kImageSlack = 1024;

// The whole PE file in memory. `bytes` holds the file's `length` bytes
// followed by kImageSlack zero bytes; `length` never counts the slack.
// Operations that add a section grow both together.
struct FileImage {
  ImageBytes bytes;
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
  image.bytes.assign(file_bytes.begin(), file_bytes.end());
  image.bytes.resize(file_bytes.size() + kImageSlack, 0);
  image.length = static_cast<int32_t>(file_bytes.size());
  return image;
}

}  // namespace dirsmith
