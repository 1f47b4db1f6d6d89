#pragma once

// Reads what a bank writer left behind, for the tests: the bank itself,
// decoded independently of the writer from the trailer inward with every
// fixed byte checked on the way, and the names in its folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_files.h"

namespace tonehoard_testing {

using testing_support::Bytes;
using testing_support::le32;

// A directory record as read back from a bank.
struct Record {
  std::string name;
  uint32_t offset;
  uint32_t size;
  uint8_t sfxid;
  bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{\"" << r.name << "\", " << r.offset << ", " << r.size << ", " << int(r.sfxid) << "}";
}

// Reads a bank back from its trailer inward, checking every fixed byte on the
// way, and returns its records 1..n.
inline std::vector<Record> decode_bank(const Bytes& bank) {
  std::vector<Record> records;
  if (bank.size() < 270) {
    ADD_FAILURE() << "bank of " << bank.size() << " bytes";
    return records;
  }
  const uint32_t trailer = le32(bank, bank.size() - 4);
  EXPECT_EQ(bank.size(), trailer + 238u);
  const uint32_t dir = le32(bank, trailer + 162 + 16);
  const uint32_t dir_size = le32(bank, trailer + 162 + 20);
  EXPECT_EQ(dir + dir_size, trailer);
  EXPECT_EQ(dir_size % 32, 0u);
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(bank[trailer + i], i == 5 ? 1 : 0) << "block 1 byte " << i;
  for (size_t i = 0; i < 144; ++i) {
    if (i / 16 != 2) {
      EXPECT_EQ(bank[trailer + 18 + i], 0xFF) << "table byte " << i;
    }
  }
  EXPECT_EQ(le32(bank, trailer + 18 + 32), dir);
  EXPECT_EQ(le32(bank, trailer + 18 + 36), 0u);
  EXPECT_EQ(le32(bank, trailer + 18 + 40), dir_size);
  EXPECT_EQ(le32(bank, trailer + 18 + 44), dir);
  for (size_t word = 0; word < 18; ++word) {
    if (word != 4 && word != 5) {
      EXPECT_EQ(le32(bank, trailer + 162 + 4 * word), 0u) << "footer word " << word;
    }
  }
  // Record 0: no name, offset 0, the size of data and directory together.
  for (size_t i = 0; i < 32; ++i) {
    if (i < 26 || i >= 30) {
      EXPECT_EQ(bank[dir + i], 0) << "record 0 byte " << i;
    }
  }
  EXPECT_EQ(le32(bank, dir + 26), trailer);
  for (uint32_t at = dir + 32; at < trailer; at += 32) {
    EXPECT_EQ(bank[at + 17], 0) << "name not terminated";
    EXPECT_EQ(le32(bank, at + 22), 0u);
    EXPECT_EQ(bank[at + 31], 0);
    records.push_back({std::string(reinterpret_cast<const char*>(&bank[at])),
                       le32(bank, at + 18), le32(bank, at + 26), bank[at + 30]});
    EXPECT_EQ(records.back().offset % 16, 0u);
    EXPECT_LE(records.back().offset + uint64_t{records.back().size}, dir);
  }
  return records;
}

// The names in `dir`, sorted: shows a temporary file left behind.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry below `root`, relative and sorted: a folder ends in '/', a
// link shows where it points (and is not followed).
inline std::vector<std::string> tree_of(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
    std::string entry = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      entry += " -> " + std::filesystem::read_symlink(it->path()).generic_string();
    } else if (it->is_directory()) {
      entry += "/";
    }
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace tonehoard_testing
