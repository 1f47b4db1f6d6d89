#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

namespace testing_support {

// One section of a test image. `body` is copied to raw_addr; the rest of
// raw_size stays zero.
struct SectionSpec {
  std::string name;
  uint32_t rva = 0;
  uint32_t virt_size = 0;
  uint32_t raw_addr = 0;
  uint32_t raw_size = 0;
  Bytes body;
};

// Builds small PE32 images for tests: DOS header, PE signature, COFF header,
// optional header with a chosen number of data directory entries, section
// table, bodies and an optional overlay. Every field that the tests vary is
// a plain member; build() lays them out.
struct PeBuilder {
  uint32_t e_lfanew = 0x80;
  uint32_t file_alignment = 0x200;
  uint32_t section_alignment = 0x1000;
  uint32_t image_base = 0x400000;
  uint32_t timestamp = 0x5E0F1A2B;
  uint16_t characteristics = 0x010F;  // executable, 32-bit, stripped
  uint32_t data_dir_count = 16;
  uint32_t headers_size = 0x400;      // first body offset when placing
  uint32_t size_of_image = 0;         // 0: computed from the sections
  uint32_t pointer_to_symbol_table = 0;
  std::vector<SectionSpec> sections;
  std::array<std::pair<uint32_t, uint32_t>, 16> data_dirs{};  // rva, size
  Bytes overlay;                      // bytes behind the last body

  // Adds a section behind the last one in memory and in the file, aligned
  // as the image says. raw_size 0 gives a section without body (raw_addr
  // 0), like .bss.
  SectionSpec& add_section(const std::string& name, uint32_t virt_size, uint32_t raw_size,
                           Bytes body = {});

  uint32_t section_table_offset() const { return e_lfanew + 0x78 + 8 * data_dir_count; }
  uint32_t section_header_offset(size_t index) const {
    return section_table_offset() + 40 * static_cast<uint32_t>(index);
  }

  Bytes build() const;
};

// The bytes of a 28-byte debug directory entry whose data lies at file
// offset `pointer_to_raw_data` (PointerToRawData at 24, the field that
// moves with the file).
Bytes debug_directory_entry(uint32_t pointer_to_raw_data, uint32_t size_of_data = 0x20);

// Sets a program-wide flag for the life of the object, then restores it.
struct ScopedFlag {
  ScopedFlag(int& flag, int value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~ScopedFlag() { flag_ = saved_; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  int& flag_;
  int saved_;
};

}  // namespace testing_support
