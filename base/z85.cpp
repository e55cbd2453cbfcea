/*
 * Converts bytes to Z85 text and back, four bytes to five characters. Encoding picks each digit's
 * character from the alphabet. Decoding maps each character back through digit_values, a 256-entry
 * table built at compile time from the same alphabet, so the two directions agree. Both reject
 * lengths that are not whole groups, and empty input gives empty output.
 */
#include "base/z85.hpp"

#include <fmt/format.h>

#include <array>

namespace base {
namespace {

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(alphabet.size() == 85);

constexpr std::array<std::int8_t, 256> make_digit_values() {
  std::array<std::int8_t, 256> values{};
  // Bytes not in the alphabet keep -1, which z85_decode rejects as invalid characters.
  values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto digit_values = make_digit_values();

}  // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0)
    return error(fmt::format("Z85 input length {} is not a multiple of 4", bytes.size()));
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Digits are filled from the last slot back, so the group reads most significant first. Bytes
    // 00 00 00 01 give the value 1 and the text "00001".
    for (int digit = 4; digit >= 0; --digit) {
      group[digit] = alphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return error(fmt::format("Z85 text length {} is not a multiple of 5", text.size()));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Held in 64 bits because five base-85 digits reach 85^5 - 1 = 4437053124, above the 32-bit
    // maximum of 4294967295. The check below then rejects such groups.
    std::uint64_t value = 0;
    for (std::size_t j = i; j < i + 5; ++j) {
      const auto digit = digit_values[static_cast<unsigned char>(text[j])];
      if (digit < 0) return error(fmt::format("invalid Z85 character at offset {}", j));
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return error(fmt::format("Z85 group at offset {} exceeds 32 bits", i));
    // Writes the value big-endian, the inverse of the encoder: "00001" gives 00 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

}  // namespace base
