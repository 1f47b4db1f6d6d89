#include <gtest/gtest.h>

#include "pe_builder.h"

namespace {

using testing_support::le16;
using testing_support::le32;
using testing_support::PeBuilder;

// The builder is the ground truth for many other tests, so check its
// layout against the PE/COFF offsets directly.
TEST(PeBuilder, LaysOutHeadersAndSectionsAtTheirOffsets) {
  PeBuilder pe;
  pe.add_section(".text", 0x1234, 0x1400);
  pe.add_section(".bss", 0x800, 0);
  pe.add_section(".data", 0x100, 0x200);
  const auto image = pe.build();

  EXPECT_EQ(le32(image, 0x3C), 0x80u);
  EXPECT_EQ(le16(image, 0x86), 3u);
  EXPECT_EQ(le32(image, 0x80 + 0x74), 16u);
  const uint32_t table = 0x80 + 0x78 + 16 * 8;
  EXPECT_EQ(le32(image, table + 12), 0x1000u);           // .text rva
  EXPECT_EQ(le32(image, table + 20), 0x400u);            // .text raw
  EXPECT_EQ(le32(image, table + 40 + 12), 0x3000u);      // .bss after .text's 0x1400
  EXPECT_EQ(le32(image, table + 40 + 20), 0u);           // no body
  EXPECT_EQ(le32(image, table + 80 + 12), 0x4000u);
  EXPECT_EQ(le32(image, table + 80 + 20), 0x1800u);
  EXPECT_EQ(image.size(), 0x1A00u);
  EXPECT_EQ(le32(image, 0x80 + 0x50), 0x5000u);          // SizeOfImage
}

}  // namespace
