#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dirsmith {

// Why an export of a PE file gets no entry line in the .MAP file of
// extract mode: an entry line holds a segment, an offset and a name that
// the .MAP reader takes back unchanged, and these exports have no such
// triple.
enum class UnlistedReason : uint8_t {
  ordinal_only,  // no name: reached by its ordinal alone
  forwarder,     // its address lies inside the export directory: a text
                 // naming an export of another DLL
  no_section,    // its address lies in no section, so it has no segment
  unusable_name, // empty, longer than an exported name may be, or holding
                 // a blank, which would end the name when read back
};

// One such export, as the .MAP writer lists it in the file's header.
struct UnlistedExport {
  UnlistedReason reason = UnlistedReason::ordinal_only;
  uint64_t ordinal = 0;  // Base + slot of the address table (Base is 32-bit)
  uint32_t rva = 0;      // the address table's entry
  std::string name;      // empty for an export by ordinal only
  std::string target;    // a forwarder's text ("OTHER.Function")
};

// What extract mode learned about the exports beyond the export list.
struct UnlistedExports {
  std::vector<UnlistedExport> exports;
  // A rebuild numbers the sorted names from 1; true when the file's own
  // ordinals of the listed names are not those.
  bool ordinals_renumbered = false;
};

// Longest text of an unlisted name or forwarder that is kept: enough to
// recognise it, and a damaged file cannot make each one gigabytes long.
inline constexpr size_t kUnlistedTextLimit = 512;

inline void clear_unlisted_exports(UnlistedExports& unlisted) {
  unlisted.exports.clear();
  unlisted.ordinals_renumbered = false;
}

}  // namespace dirsmith
