#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh empty folder, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string with '/' between folders (also on Windows).
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
Bytes read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// Little-endian reads for checking written tables.
uint32_t le16(const Bytes& bytes, size_t offset);
uint32_t le32(const Bytes& bytes, size_t offset);
void put_le16(Bytes& bytes, size_t offset, uint32_t value);
void put_le32(Bytes& bytes, size_t offset, uint32_t value);

}  // namespace testing_support
