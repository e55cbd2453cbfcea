// ASCII helpers ignore the process locale and leave every byte beyond ASCII alone.
#include <gtest/gtest.h>

#include <clocale>

#include "base/ascii.hpp"

namespace {

TEST(Ascii, ConversionsTouchOnlyAsciiLetters) {
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // where the C library's tolower('I') is not 'i'
  EXPECT_EQ(base::ascii_lowercase("ISTANBUL \xC3\x89t\xC3\xA9 _-9"), "istanbul \xC3\x89t\xC3\xA9 _-9");
  EXPECT_TRUE(base::equals_ignoring_ascii_case("Content-LENGTH", "content-length"));
  EXPECT_FALSE(base::equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(base::equals_ignoring_ascii_case("ab", "abc"));
  EXPECT_TRUE(base::starts_with_ignoring_ascii_case("X-Scheme-Handler/ombrelta", "x-scheme"));
  std::setlocale(LC_ALL, "C");

  for (char c : std::string("09afAF")) EXPECT_TRUE(base::is_ascii_hex_digit(c)) << c;
  EXPECT_EQ(base::hex_digit_value('f'), 15);
  EXPECT_EQ(base::hex_digit_value('G'), -1);
  EXPECT_EQ(base::hex_digit_value('\xB9'), -1);
  EXPECT_EQ(base::upper_hex_digit(0xA), 'A');

  EXPECT_EQ(base::trim(" \t value \r\n"), "value");
  EXPECT_EQ(base::trim(" \t "), "");
  EXPECT_EQ(base::trim("  a b ", " "), "a b");
  EXPECT_EQ(base::trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // a no-break space is not ASCII
}

}  // namespace
