/*
 * Pins down three helpers for file names as tables of inputs and exact results. One judges whether
 * a name can be used as it stands, one lowers case, and one builds a replacement for a name that
 * can't be used. The tables meet in the last test, where each replacement must pass the judging
 * helper as well as match its expected text.
 */
#include <gtest/gtest.h>

#include <string>

#include "safe_names.h"

namespace {

using tonehoard::fold_name_case;
using tonehoard::is_safe_file_name;
using tonehoard::make_substitute_name;

TEST(SafeNames, PlainNamesOfBothSystemsAreSafe) {
  // A device name is refused in any case and with anything after its first dot, as in
  // "Nul.tar.gz".
  const std::pair<std::string, bool> cases[] = {
      {"boom.wav", true},
      {"Boom-1_(x).WAV", true},
      {".hidden", true},
      {"a.b.c", true},
      {"console.wav", true},  // only the exact device names are reserved
      {"com10.wav", true},
      {"lpt", true},
      {"~!@#$%^&()+=,;'[]{}", true},
      {"", false},
      {".", false},
      {"..", false},
      {"x.", false},
      {"x..", false},
      {"../x", false},
      {"/etc/x", false},
      {"a\\b", false},
      {"C:x", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7F" "b", false},
      {"a\x01", false},
      {"CON", false},
      {"con.wav", false},
      {"Nul.tar.gz", false},
      {"prn", false},
      {"AUX.x", false},
      {"COM1", false},
      {"com0.wav", false},
      {"LPT9.wav", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_file_name(name), safe) << name;
}

#ifndef _WIN32
// The second name is not valid UTF-8, so the bytes are not checked as an encoding.
TEST(SafeNames, BytesAbove127AreKept) {
  EXPECT_TRUE(is_safe_file_name("\xC3\xA9t\xC3\xA9.wav"));
  EXPECT_TRUE(is_safe_file_name("\xFF\x80"));
}
#endif

TEST(SafeNames, FoldingLowersAsciiLettersOnly) {
  EXPECT_EQ(fold_name_case("BoOm.WAV"), "boom.wav");
  // The literals are split because a hex escape would otherwise take the "A" as another digit.
  EXPECT_EQ(fold_name_case("\xC3\x89" "A"), "\xC3\x89" "a");
}

TEST(SafeNames, SubstitutesAreSafeAndKeepTheirExtension) {
  struct Case {
    std::string name;
    size_t max_length;
    unsigned attempt;
    std::string substitute;
  };
  // Attempt 0 adds no number and attempt n adds "~n+1" before a short extension. With 17 bytes
  // allowed, "abcdefghij kl.wav" at attempt 3 keeps 11 bytes of stem, then "~4" and ".wav".
  const Case cases[] = {
      {"a b.wav", 17, 0, "a_b.wav"},
      {"a b.wav", 17, 1, "a_b~2.wav"},
      {"a b.wav", 17, 11, "a_b~12.wav"},
      {"../x", 17, 0, ".._x"},
      {"/etc/x", 17, 0, "_etc_x"},
      {"C:x", 17, 0, "C_x"},
      {"CON", 17, 0, "_CON"},
      {"con.wav", 17, 0, "_con.wav"},
      {"con.wav", 17, 1, "_con~2.wav"},
      {"", 17, 0, "_"},
      {"", 17, 1, "~2"},
      {".", 17, 0, "_"},
      {"..", 17, 0, "__"},
      {"x.", 17, 0, "x_"},
      {"a\nb", 17, 0, "a_b"},
      {"abcdefghijklmno p", 17, 0, "abcdefghijklmno_p"},
      {"abcdefghijklmno p", 17, 1, "abcdefghijklmno~2"},
      {"abcdefghij kl.wav", 17, 3, "abcdefghij_~4.wav"},
      {"a.bcdefghijklmno ", 17, 1, "a.bcdefghijklmn~2"},
      // A cut that leaves a device name or a final dot behind.
      {"COM1X.wav", 8, 0, "_COM1.wa"},
      {"ab.. cd", 4, 0, "ab__"},
  };
  for (const auto& c : cases) {
    const std::string substitute = make_substitute_name(c.name, c.max_length, c.attempt);
    EXPECT_EQ(substitute, c.substitute) << c.name << " attempt " << c.attempt;
    // Checked apart from the exact text, so that a mistaken table row can't approve an unsafe
    // name.
    EXPECT_TRUE(is_safe_file_name(substitute)) << substitute;
    EXPECT_LE(substitute.size(), c.max_length) << substitute;
  }
}

}  // namespace
