#pragma once
// ASCII character classes and conversions, independent of the process locale (which the toolkit sets):
// the one home for them, so that no module writes its own.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

constexpr bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper_alpha(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Tab, line feed, vertical tab, form feed, carriage return and space: what C's isspace says in the C locale.
inline constexpr std::string_view ASCII_BLANKS = " \t\n\v\f\r";
constexpr bool is_ascii_blank(char c) { return ASCII_BLANKS.find(c) != std::string_view::npos; }

// 0 to 15, or -1 for a character that is not a hex digit.
constexpr int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The digit for 0 to 15.
constexpr char upper_hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }
constexpr char lower_hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

constexpr char to_ascii_lower(char c) { return is_ascii_upper_alpha(c) ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char to_ascii_upper(char c) { return is_ascii_lower_alpha(c) ? static_cast<char>(c - ('a' - 'A')) : c; }

// Only A-Z change; every other byte (UTF-8 included) is kept.
inline std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = to_ascii_lower(c);
  return lower;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// `text` without the characters of `blanks` at both ends.
constexpr std::string_view trim(std::string_view text, std::string_view blanks = ASCII_BLANKS) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace base
