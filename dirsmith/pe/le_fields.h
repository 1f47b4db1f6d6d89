#pragma once

// PE fields are little-endian whatever the host is; every access goes byte
// by byte through these four helpers, shared with tonehoard's DAT writer.
// Callers check the bounds first.

#include "common/le_fields.h"

namespace dirsmith {

using tabulon::read_int16_le_buf;
using tabulon::read_int32_le_buf;
using tabulon::write_int16_le_buf;
using tabulon::write_int32_le_buf;

}  // namespace dirsmith
