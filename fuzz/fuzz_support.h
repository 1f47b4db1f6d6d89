#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Helpers shared by the fuzz targets. The programs print a line or more per
// step; every target silences standard output once, in the
// LLVMFuzzerInitialize that fuzz_support.cpp defines for all of them, so
// that an execution costs the work, not the console.
namespace fuzz_support {

// Sends standard output to the null device for the rest of the process.
void silence_stdout();

// A folder of this process's own below the temporary folder (TMPDIR),
// created on first use and removed with its files when the process exits.
const std::string& scratch_dir();

// scratch_dir() / name, as a string.
std::string scratch_path(const std::string& name);

// Writes `size` bytes to scratch_path(name) and returns that path.
std::string write_scratch_file(const std::string& name, const uint8_t* data, size_t size);

// Reads a whole file; empty when it cannot be read.
std::string read_whole_file(const std::string& path);

// Writes what `input` has not taken yet to scratch_path(name); returns the path.
class ByteReader;
std::string write_rest_to_scratch_file(ByteReader& input, const std::string& name);

// Ends the run as a crash that libFuzzer records, naming the broken rule.
[[noreturn]] void fail(const char* what);

// Takes the fuzzed input apart front to back, so that seed files can be
// written by hand: fixed-size fields first, then length-prefixed pieces.
// A field past the end reads as zero; a piece is cut to what is left.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t take_u8();
  uint16_t take_u16();  // little-endian
  // The next `count` bytes (fewer when the input ends first).
  std::string take_bytes(size_t count);
  // Everything not taken yet.
  std::string take_rest();
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz_support
