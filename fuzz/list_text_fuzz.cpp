// The fast paths of the list-text scanner against its general scanner.
// Where the plain or the fixed-width fast path takes a number, the general
// scanner (strtoull) must take the same number and end at the same place;
// and the entry scanner, fast paths and all, must read a line from every
// position as " %hx:%lx %255s" built on the general scanner alone does.
//
// Input: the line up to the first NUL; up to 16 bytes behind that NUL stand
// behind the line's end, as the rest of a read block stands behind a line
// of the line reader, and must never count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "list_text.h"

namespace {

using dirsmith::EntryFields;

// The line, its NUL, then the padding: the bytes behind the NUL in the
// input, zeros for the rest.
std::string padded_line(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const size_t length = strnlen(text, size);
  std::string buffer(text, length);
  buffer.push_back('\0');
  const size_t behind = size > length ? std::min(size - length - 1, dirsmith::kLinePadding) : 0;
  buffer.append(text + length + (size > length ? 1 : 0), behind);
  buffer.resize(length + 1 + dirsmith::kLinePadding, '\0');
  return buffer;
}

void check_plain_hex(const char* p) {
  const char* plain_end = p;
  uint64_t plain = 0;
  if (!dirsmith::scan_plain_hex(plain_end, plain)) return;
  const char* general_end = p;
  uint64_t general = 0;
  if (!dirsmith::scan_general_hex(general_end, general)) fuzz_support::fail("plain hex took what strtoull refuses");
  if (plain != general || plain_end != general_end) fuzz_support::fail("plain hex and strtoull disagree");
}

void check_fixed_hex(const char* p, int count) {
  const int64_t fixed = dirsmith::scan_fixed_hex(p, count);
  if (count == 8 && dirsmith::scan_fixed_hex8(p) != fixed) fuzz_support::fail("the 8-digit word and the lookups disagree");
  if (fixed < 0 || dirsmith::hex_digit_value(p[count]) >= 0) return;
  const char* end = p;
  uint64_t general = 0;
  if (!dirsmith::scan_general_hex(end, general) || general != static_cast<uint64_t>(fixed) || end != p + count) {
    fuzz_support::fail("fixed-width hex and strtoull disagree");
  }
}

// " %hx:%lx %255s" with strtoull for the numbers and nothing else.
int reference_entry_fields(const char* text, EntryFields& fields) {
  const char* p = text;
  uint64_t value = 0;
  if (!dirsmith::scan_general_hex(p, value)) return 0;
  fields.segment = static_cast<uint16_t>(value);
  if (*p != ':') return 1;
  ++p;
  if (!dirsmith::scan_general_hex(p, value)) return 1;
  fields.offset = static_cast<uint32_t>(value);
  p = dirsmith::skip_blanks(p);
  size_t length = 0;
  while (length < dirsmith::kMaxEntryName && !dirsmith::ends_word(p[length])) ++length;
  fields.name = p;
  fields.name_length = length;
  return length == 0 ? 2 : 3;
}

void check_entry_fields(const char* text) {
  EntryFields fast;
  EntryFields reference;
  const int fast_count = dirsmith::scan_entry_fields(text, fast);
  const int reference_count = reference_entry_fields(text, reference);
  if (fast_count != reference_count) fuzz_support::fail("the entry scanner reads another number of fields");
  if (fast_count >= 1 && fast.segment != reference.segment) fuzz_support::fail("the entry scanner's segment differs");
  if (fast_count >= 2 && fast.offset != reference.offset) fuzz_support::fail("the entry scanner's offset differs");
  if (fast_count == 3 && (fast.name != reference.name || fast.name_length != reference.name_length)) {
    fuzz_support::fail("the entry scanner's name differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string buffer = padded_line(data, size);
  const size_t length = std::strlen(buffer.c_str());
  for (size_t at = 0; at <= length; ++at) {
    const char* p = buffer.c_str() + at;
    check_plain_hex(p);
    check_fixed_hex(p, 4);
    check_fixed_hex(p, 8);
    check_entry_fields(p);
  }
  return 0;
}
