// The export section reader (extract mode) on a fuzzed file image.
#include <cstddef>
#include <cstdint>

#include "dirsmith_fuzz.h"
#include "fuzz_support.h"
#include "pe/export_section.h"
#include "pe/pe_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dirsmith::FileImage image;
  dirsmith::PeFileInfo* const headers = fuzz_support::read_fuzzed_headers(data, size, image);
  if (headers == nullptr) return 0;
  dirsmith::PeFileInfo& peinfo = *headers;
  (void)dirsmith::read_exports_section(image, peinfo);
  if (peinfo.exports_count < 0 || peinfo.exports_count > dirsmith::MAX_EXPORTS) {
    fuzz_support::fail("the export count left the list");
  }
  for (int32_t i = 0; i < peinfo.exports_count; ++i) {
    if (peinfo.exports[static_cast<size_t>(i)] == nullptr) fuzz_support::fail("a counted slot is empty");
  }
  return 0;
}
