#include "export_list.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace dirsmith {
namespace {

// Longest exported name: one byte below the srcname limit.
constexpr size_t kMaxDstName = 254;

bool is_decoration(char c) { return c == '?' || c == '@'; }

// How many leading characters of `name` stay in front of the prefix.
size_t decoration_lead(const char* name) {
  if (name[0] == '\0' || name[1] == '\0') return 0;
  if (is_decoration(name[1])) return 2;
  return is_decoration(name[0]) ? 1 : 0;
}

// Appends up to `count` characters of `text` at dest[used], never past
// kMaxDstName characters; returns the new length.
size_t append_bounded(char* dest, size_t used, const char* text, size_t count) {
  const size_t room = kMaxDstName - used;
  const size_t take = std::min(count, room);
  std::memcpy(dest + used, text, take);
  return used + take;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

char* get_name_with_prefix(char* dest, const char* srcname, const char* prefix) {
  const size_t lead = decoration_lead(srcname);
  size_t used = append_bounded(dest, 0, srcname, lead);
  used = append_bounded(dest, used, prefix, std::strlen(prefix));
  used = append_bounded(dest, used, srcname + lead, std::strlen(srcname + lead));
  dest[used] = '\0';
  return dest;
}

void export_fill_dstnames(ExportSlots& exports, int32_t count, const char* prefix) {
  for (int32_t i = 0; i < count; ++i) {
    get_name_with_prefix(exports[i]->dstname, exports[i]->srcname, prefix);
  }
}

void export_sort(ExportSlots& exports, int32_t count) {
  if (count < 2) return;
  std::stable_sort(exports.begin(), exports.begin() + count, [](const auto& a, const auto& b) {
    return std::strcmp(a->dstname, b->dstname) < 0;
  });
}

int32_t find_dupename(const ExportSlots& exports, int32_t count) {
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (equal_ignoring_ascii_case(exports[i]->dstname, exports[i + 1]->dstname)) return i;
  }
  return -1;
}

// Sorting indices by address brings the entries that share one together;
// within a run of equal addresses the lowest index comes first, and the
// answer is the lowest of those first indices.
int32_t find_dupeoffs(const ExportSlots& exports, int32_t count) {
  if (count < 2) return -1;
  std::vector<int32_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  const auto address_of = [&](int32_t i) {
    return (static_cast<uint64_t>(exports[i]->segment) << 32) | exports[i]->offset;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return address_of(a) < address_of(b); });
  int32_t lowest = -1;
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    const bool starts_shared_run =
        address_of(order[k]) == address_of(order[k + 1]) && (k == 0 || address_of(order[k - 1]) != address_of(order[k]));
    if (starts_shared_run && (lowest < 0 || order[k] < lowest)) lowest = order[k];
  }
  return lowest;
}

}  // namespace dirsmith
