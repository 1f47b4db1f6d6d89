/*
 * Supplies the fuzz targets with an input cursor, scratch files and a way to report a broken rule.
 * File helpers build their paths on a folder that the first request creates, and a failed write
 * ends the process through fail(). libFuzzer calls the initializer at the bottom once, before the
 * first execution, so standard output is already silent when a target runs; failures go to
 * standard error.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace fuzz_support {
namespace {

void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

std::string make_scratch_dir() {
  // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
  // real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "tabulon-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("tabulon fuzz: cannot create a scratch folder");
    std::abort();
  }
  return pattern;
}

}  // namespace

void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("tabulon fuzz: cannot silence standard output");
  }
}

const std::string& scratch_dir() {
  static const std::string dir = make_scratch_dir();
  // Registered after `dir` is built: exit work runs in reverse order, so the handler still finds
  // the string alive when it asks for the folder.
  static const bool registered = std::atexit(remove_scratch_dir) == 0;
  (void)registered;
  return dir;
}

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

std::string write_scratch_file(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratch_path(name);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fail("cannot create a scratch file");
  // An empty input skips the write, as its data pointer may be null, but still leaves an empty
  // file behind.
  if (size != 0 && std::fwrite(data, 1, size, file) != size) fail("cannot write a scratch file");
  // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
  // close.
  if (std::fclose(file) != 0) fail("cannot close a scratch file");
  return path;
}

std::string write_rest_to_scratch_file(ByteReader& input, const std::string& name) {
  const std::string rest = input.take_rest();
  return write_scratch_file(name, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(const char* what) {
  std::fprintf(stderr, "tabulon fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

uint8_t ByteReader::take_u8() {
  if (pos_ >= size_) return 0;
  return data_[pos_++];
}

uint16_t ByteReader::take_u16() {
  // Two statements fix the order of the reads, which the operands of a single | would not: bytes
  // 34 12 give 0x1234. With one byte left, the high half is 0.
  const uint16_t low = take_u8();
  const uint16_t high = take_u8();
  return static_cast<uint16_t>(low | (high << 8));
}

std::string ByteReader::take_bytes(size_t count) {
  // Comparing with what is left, instead of adding to pos_, cannot overflow for a huge count.
  if (count > remaining()) count = remaining();
  std::string piece(reinterpret_cast<const char*>(data_ + pos_), count);
  pos_ += count;
  return piece;
}

std::string ByteReader::take_rest() { return take_bytes(remaining()); }

}  // namespace fuzz_support

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::silence_stdout();
  return 0;
}
