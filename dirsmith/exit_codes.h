#pragma once

// The exit codes of dirsmith: what a run tells the build that called it. A
// failing step prints its own reason; the driver turns the first failure
// into one of these. 11 has two meanings, and a name for each.

namespace dirsmith {

inline constexpr int kExitDone = 0;             // rebuild: PE and .DEF file written; extract: lists written
inline constexpr int kExitRequestAnswered = 0;  // --help or --version answered
inline constexpr int kExitBadInput = 1;         // the input PE file, the .MAP or a named .RMAP file not read
inline constexpr int kExitDuplicateName = 7;    // two exported names are equal ignoring case
inline constexpr int kExitDuplicateOffset = 8;  // two .MAP entries have the same segment and offset
inline constexpr int kExitBadImage = 9;         // PE headers rejected, or a section not built or not readable
inline constexpr int kExitWriteFailed = 10;     // the PE, the .DEF or (extract) the .RMAP file not written
inline constexpr int kExitBadCommandLine = 11;  // the command line was rejected
inline constexpr int kExitMapWriteFailed = 11;  // extract mode: the .MAP file not written

}  // namespace dirsmith
