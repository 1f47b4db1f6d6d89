/*
 * Tests how a segment number is turned into an address in the image, and how the lists of
 * relocations and exports are checked for segments without a section. The low six bits of the
 * segment select a slot, and slot 0 is a placeholder that counts as present. segment_rvas takes
 * the addresses from a PeFileInfo once, and the lookups and list checks then work on that table.
 */
#include "segment_rvas.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "export_list.h"
#include "pe/pe_headers.h"
#include "relocation_list.h"
#include "run_flags.h"

namespace {

using dirsmith::PeFileInfo;
using dirsmith::PeSectionInfo;

// The placeholder in slot 0 and `count` sections at 0x1000, 0x2000, ...
std::unique_ptr<PeFileInfo> file_with_sections(int32_t count) {
  // Slots from 1 up to count are filled and the rest stay null. sections_count leaves the
  // placeholder out, so a slot is present when it is at most the count.
  auto peinfo = std::make_unique<PeFileInfo>();
  peinfo->sections[0] = std::make_unique<PeSectionInfo>();
  peinfo->sections[0]->rva = dirsmith::kPlaceholderAddress;
  for (int32_t slot = 1; slot <= count; ++slot) {
    peinfo->sections[static_cast<size_t>(slot)] = std::make_unique<PeSectionInfo>();
    peinfo->sections[static_cast<size_t>(slot)]->rva = 0x1000u * static_cast<uint32_t>(slot);
  }
  peinfo->sections_count = count;
  return peinfo;
}

TEST(SegmentRvas, EverySegmentFindsTheSectionThatTheSegmentRuleSelects) {
  const auto peinfo = file_with_sections(3);
  const dirsmith::SegmentRvas segments = dirsmith::segment_rvas(*peinfo);
  EXPECT_EQ(segments.sections_count, 3);
  // The counter is wider than a segment on purpose: a uint16_t would wrap from 0xFFFF to 0 and
  // never end the loop.
  for (uint32_t segment = 0; segment <= 0xFFFF; ++segment) {
    const uint32_t slot = segment & 63;
    const bool present = slot <= 3;
    ASSERT_EQ(segments.has_section(segment), present) << segment;
    ASSERT_EQ(dirsmith::segment_selects_section(segment, 3), present) << segment;
    if (!present) continue;
    const dirsmith::RelocationEntry entry{static_cast<uint16_t>(segment), 0x24, 3};
    const uint32_t base = slot == 0 ? dirsmith::kPlaceholderAddress : 0x1000u * slot;
    ASSERT_EQ(segments.rva(entry), base + 0x24) << segment;
  }
}

TEST(SegmentRvas, ListChecksNameTheFirstEntryWithoutSection) {
  const auto peinfo = file_with_sections(2);
  const dirsmith::SegmentRvas segments = dirsmith::segment_rvas(*peinfo);
  auto relocations = std::make_unique<dirsmith::RelocationRecords>();
  (*relocations)[0] = {0x42, 0x10, 3};  // slot 2
  (*relocations)[1] = {0x03, 0x10, 3};  // slot 3: none
  (*relocations)[2] = {0x04, 0x10, 3};
  // Stays on until both lists are checked, so the hint lines, which name different files, are part
  // of the expected text.
  dirsmith::verbose = 1;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(dirsmith::every_relocation_has_section(*relocations, 1, segments));
  EXPECT_FALSE(dirsmith::every_relocation_has_section(*relocations, 3, segments));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Relocation entry 1 names segment 0003, but the file has only 2 sections!\n"
            "Fix the .RMAP file so that every segment names a section of the PE file.\n");

  dirsmith::ExportSlots& exports = peinfo->exports;
  dirsmith::new_export_entry(exports, 0)->segment = 1;
  exports[1] = nullptr;  // a slot emptied by the export section
  // 0x7F has the low six bits 63, far above the two sections. The count of 2 in the first check
  // stops before this entry and passes over the null slot.
  dirsmith::new_export_entry(exports, 2)->segment = 0x7F;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(dirsmith::every_export_has_section(exports, 2, segments));
  EXPECT_FALSE(dirsmith::every_export_has_section(exports, 3, segments));
  out = testing::internal::GetCapturedStdout();
  dirsmith::verbose = 0;
  EXPECT_EQ(out,
            "Export entry 2 names segment 007F, but the file has only 2 sections!\n"
            "Fix the .MAP file so that every segment names a section of the PE file.\n");
}

}  // namespace
