#pragma once

#include <cstdint>

namespace dirsmith {

// Result of the operations that read or write a file or change the image:
// 0, or one of the negative codes below. The operations say which codes
// they give; a run turns them into its exit code.
using Status = int16_t;

inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusCannotOpen = -1;  // also: cannot be created
inline constexpr Status kStatusBadInput = -2;    // a line or a header is refused
inline constexpr Status kStatusNoRoom = -3;      // no memory, or no room in the image
inline constexpr Status kStatusReadError = -4;
inline constexpr Status kStatusWriteError = -5;
inline constexpr Status kStatusTooMany = -6;     // more entries than the list holds

}  // namespace dirsmith
