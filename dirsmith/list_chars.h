#pragma once

// The character classes of the list files' text, shared by their readers
// and by the writers that must know what a reader takes as one name.

#include <array>
#include <cstddef>
#include <cstdint>

namespace dirsmith {

// Character classes, looked up in tables: an .RMAP file has up to half a
// million lines, and a chain of comparisons per character shows in its
// reading time.
struct ListCharClasses {
  std::array<bool, 256> blank{};    // what isspace takes in the C locale
  std::array<bool, 256> word_end{}; // a blank or the NUL: ends a name field
  std::array<int8_t, 256> hex{};    // value of a hex digit, else -1
};

constexpr ListCharClasses make_list_char_classes() {
  ListCharClasses classes;
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes.blank[static_cast<unsigned char>(c)] = true;
  classes.word_end = classes.blank;
  classes.word_end[0] = true;
  for (auto& value : classes.hex) value = -1;
  for (int c = '0'; c <= '9'; ++c) classes.hex[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) classes.hex[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) classes.hex[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  return classes;
}

inline constexpr ListCharClasses kListCharClasses = make_list_char_classes();

inline bool is_blank(char c) { return kListCharClasses.blank[static_cast<unsigned char>(c)]; }
inline bool ends_word(char c) { return kListCharClasses.word_end[static_cast<unsigned char>(c)]; }
inline int hex_digit_value(char c) { return kListCharClasses.hex[static_cast<unsigned char>(c)]; }

// Every blank and the NUL lie below 0x21, so eight bytes of a name are
// looked at in one go: the high bit of each byte of the result is set where
// a byte of `word` lies below 0x21, exactly for the lowest such byte (a
// byte above it may be marked through the borrow). Nonzero when the word
// holds one.
inline uint64_t bytes_below_0x21(uint64_t word) {
  constexpr uint64_t kEachByte = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x80 * kEachByte;
  return (word - 0x21 * kEachByte) & ~word & kHighBits;
}

}  // namespace dirsmith
