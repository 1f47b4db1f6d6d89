/*
 * Gives tests a folder of their own, whole-file reads and writes, and little-endian access to byte
 * vectors. The text functions go through the byte functions, which open files in binary mode, so
 * line ends are not translated. A file that cannot be opened raises std::runtime_error, an offset
 * outside a vector std::out_of_range.
 */
#include "test_files.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("tabulon-test-" + std::to_string(device()) + "-" +
                                   std::to_string(counter++));
    // False means the folder exists already, so a name in use leads to another attempt and is
    // never shared.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Forward slashes on every platform: Windows accepts them, and a program that
// joins names with '/' then gives the same text as the test expects.
std::string TempDir::file(const std::string& name) const {
  return (path_ / name).generic_string();
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::filesystem::path& path) {
  const Bytes bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

uint32_t le16(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes.at(offset)) | (static_cast<uint32_t>(bytes.at(offset + 1)) << 8);
}

// Low half first: bytes 78 56 34 12 give 0x5678 | 0x1234 << 16, which is 0x12345678.
uint32_t le32(const Bytes& bytes, size_t offset) {
  return le16(bytes, offset) | (le16(bytes, offset + 2) << 16);
}

// Stores the low 16 bits and drops the rest. The vector must already reach offset + 1, since at()
// does not grow it.
void put_le16(Bytes& bytes, size_t offset, uint32_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void put_le32(Bytes& bytes, size_t offset, uint32_t value) {
  put_le16(bytes, offset, value & 0xFFFF);
  put_le16(bytes, offset + 2, value >> 16);
}

}  // namespace testing_support
