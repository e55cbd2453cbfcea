/*
 * Table-driven checks of the UTF-8 helpers: utf8_lossy must replace bad byte runs with FFFD,
 * is_valid_utf8 must agree with it, and utf8_to_lower must apply the full Unicode lower-case
 * mapping.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* FFFD = "\xEF\xBF\xBD";

// A truncated sequence gives one FFFD for all its bytes, while an overlong, surrogate or too-large
// sequence gives one per byte, as the rows show.
TEST(Utf8, LossyConversionReplacesEachMaximalSubpart) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain a\xC3\xA9", "plain a\xC3\xA9"},
      {"\xFF", FFFD},
      {"a\xE2\x82", std::string("a") + FFFD},                        // truncated: one replacement
      {"\xE0\x80\x80", std::string(FFFD) + FFFD + FFFD},              // overlong
      {"\xED\xA0\x80", std::string(FFFD) + FFFD + FFFD},              // surrogate
      {"\xF4\x90\x80\x80", std::string(FFFD) + FFFD + FFFD + FFFD},   // above U+10FFFF
      {"\xC0\xAF", std::string(FFFD) + FFFD},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       std::string("a") + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(base::utf8_lossy(bytes), text);
    // A row's input is valid exactly when lossy conversion leaves it unchanged, so the same table
    // also checks is_valid_utf8.
    EXPECT_EQ(base::is_valid_utf8(bytes), bytes == text);
  }
}

TEST(Utf8, LowerCasingUsesTheFullUnicodeMapping) {
  const std::pair<std::string, std::string> rows[] = {
      {"JPG", "jpg"},
      {"M\xE2\x84\xAAV", "mkv"},               // KELVIN SIGN
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},  // À É
      {"\xC4\xB0", "i\xCC\x87"},               // I WITH DOT ABOVE becomes two code points
      {"", ""},
  };
  for (const auto& [text, lower] : rows) EXPECT_EQ(base::utf8_to_lower(text), lower) << text;
}

}  // namespace
