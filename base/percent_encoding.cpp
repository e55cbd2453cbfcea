/*
 * Percent-encodes the bytes a PercentEncodeSet selects, and decodes %XX sequences back to single
 * bytes.
 */
#include "base/percent_encoding.hpp"

#include "base/ascii.hpp"

namespace base {

void utf8_percent_encode(std::string_view input, const PercentEncodeSet& set, std::string& output) {
  std::size_t i = 0;
  while (i < input.size()) {
    // Runs that stay as they are go in one append.
    std::size_t run_end = i;
    while (run_end < input.size() && !set.contains(static_cast<unsigned char>(input[run_end]))) ++run_end;
    output.append(input.substr(i, run_end - i));
    if (run_end == input.size()) break;
    const auto byte = static_cast<unsigned char>(input[run_end]);
    // Each byte in the set becomes '%' and two uppercase hex digits, so 0xE9 becomes %E9.
    const char encoded[3] = {'%', upper_hex_digit(byte >> 4), upper_hex_digit(byte & 0xF)};
    output.append(encoded, 3);
    i = run_end + 1;
  }
}

std::string utf8_percent_encode(std::string_view input, const PercentEncodeSet& set) {
  std::string output;
  utf8_percent_encode(input, set, output);
  return output;
}

std::string percent_decode(std::string_view input) {
  std::string output;
  // Output is never longer than input, because each decoded escape shrinks three bytes to one.
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is kept, so "%41%4" decodes to "A%4".
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) && is_ascii_hex_digit(input[i + 2])) {
      output.push_back(static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2])));
      i += 2;
    } else {
      output.push_back(input[i]);
    }
  }
  return output;
}

}  // namespace base
