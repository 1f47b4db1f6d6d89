#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_image.h"
#include "status.h"

namespace dirsmith {

// Loads the whole file into `image`, with kImageSlack zero bytes behind it,
// and room for the image to grow by up to `growth_room` bytes without
// moving (a hint: the image grows beyond it as it must). Returns the length
// (1 or more), or with `image` left empty: -1 cannot open, -3 no memory,
// -4 read error (also an empty file, and a file of 2 GiB or more, whose
// length a signed 32-bit count cannot hold).
int32_t read_file_to_memory(const char* fname, FileImage& image, size_t growth_room = 0);

// Writes the image's `length` bytes and releases the image: `image` is
// empty afterwards in every case. The file appears only when complete (an
// in-place rebuild keeps its input on failure). 0 written, -1 cannot be
// created, -5 write error.
Status write_file_from_memory(const char* fname, FileImage& image);

}  // namespace dirsmith
