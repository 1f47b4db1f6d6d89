#pragma once

// Byte images of WAV (RIFF) files for the tests: a header with any declared
// size, a small PCM body, and any bytes after it.

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

namespace tonehoard_testing {

using testing_support::Bytes;

// "RIFF", the declared size R, then `body`.
inline Bytes riff_file(uint32_t declared_size, const Bytes& body, const char* magic = "RIFF") {
  Bytes bytes(magic, magic + 4);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(declared_size >> shift));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// A well-formed mono 8-bit PCM WAVE file of `frames` samples, each byte
// `fill` + its index, so that files built with different fills differ.
// Its RIFF size is exact; `excess` bytes of 0xEE follow the declared data.
inline Bytes wav_file(uint32_t frames, uint8_t fill = 0x80, uint32_t excess = 0) {
  auto put32 = [](Bytes& b, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<uint8_t>(v >> shift));
  };
  auto put16 = [](Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  Bytes body = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  put32(body, 16);
  put16(body, 1);      // PCM
  put16(body, 1);      // mono
  put32(body, 8000);   // samples per second
  put32(body, 8000);   // bytes per second
  put16(body, 1);      // block align
  put16(body, 8);      // bits per sample
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  put32(body, frames);
  for (uint32_t i = 0; i < frames; ++i) body.push_back(static_cast<uint8_t>(fill + i));
  if (frames % 2) body.push_back(0);  // chunks are padded to even lengths
  Bytes bytes = riff_file(static_cast<uint32_t>(body.size()), body);
  bytes.insert(bytes.end(), excess, 0xEE);
  return bytes;
}

// `bytes` followed by zeros up to a multiple of 16, as a loaded sample holds it.
inline Bytes padded_to_16(Bytes bytes) {
  bytes.resize((bytes.size() + 15) / 16 * 16, 0);
  return bytes;
}

}  // namespace tonehoard_testing
