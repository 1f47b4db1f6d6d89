/*
 * Turns file bytes into an image and lets the header reader fill peinfo, with its output kept for
 * the failure message.
 */
#include "loaded_pe.h"

#include <gtest/gtest.h>

#include "capture_output.h"

namespace testing_support {

LoadedPe::LoadedPe(const Bytes& file) : image(dirsmith::make_file_image(file)) {}

Bytes LoadedPe::file() const {
  return Bytes(image.bytes.begin(), image.bytes.begin() + image.length);
}

LoadedPe load_pe(const Bytes& file) {
  LoadedPe loaded(file);
  const auto read = capture_output([&] { return dirsmith::read_sections_list(loaded.image, *loaded.peinfo); });
  // Not fatal: a refused file still reaches the caller.
  EXPECT_EQ(read.result, 0) << read.out;
  return loaded;
}

}  // namespace testing_support
