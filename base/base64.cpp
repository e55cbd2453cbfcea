/*
 * Encodes and decodes padded standard Base64. Encoding writes straight into a string sized once,
 * turning each three input bytes into two lookups in a table of symbol pairs. Decoding reads every
 * whole quad quickly, then checks the last quad's padding and its unused low bits, so that only
 * canonical text is accepted.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace base {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t INVALID = 0xFF;
constexpr char PAD = '=';

// Two output symbols for every 12-bit value, so the inner loop does two lookups per three bytes.
struct PairTable {
  std::array<std::array<char, 2>, 4096> pairs{};
  constexpr PairTable() {
    // Index i is a 12-bit value: its top six bits pick the first symbol and its low six bits the
    // second.
    for (int i = 0; i < 4096; ++i) pairs[i] = {ALPHABET[i >> 6], ALPHABET[i & 63]};
  }
};
constexpr PairTable PAIR_TABLE;

struct DecodeTable {
  std::array<std::uint8_t, 256> values{};
  constexpr DecodeTable() {
    values.fill(INVALID);
    // Every byte outside the alphabet, '=' included, stays INVALID.
    for (int i = 0; i < 64; ++i) values[static_cast<std::uint8_t>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
};
constexpr DecodeTable DECODE_TABLE;

std::unexpected<Error> invalid_symbol(std::size_t offset, char symbol) {
  // The symbol is shown as its byte value, not as a character.
  return error(fmt::format("Invalid symbol {}, offset {}.", static_cast<std::uint8_t>(symbol), offset));
}

}  // namespace

namespace {

// Writes the Base64 of `bytes` at `out`, 4 * ceil(n / 3) characters.
void encode_into(char* out, std::string_view bytes) {
  const std::size_t full = bytes.size() / 3, rest = bytes.size() % 3;
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < full; ++i, in += 3, out += 4) {
    // "Man" is 0x4D616E: its top 12 bits, 0x4D6, give "TW" and its low 12 bits, 0x16E, give "Fu",
    // so the output is "TWFu".
    const std::uint32_t triple = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, PAIR_TABLE.pairs[triple >> 12].data(), 2);
    std::memcpy(out + 2, PAIR_TABLE.pairs[triple & 0xFFF].data(), 2);
  }
  if (rest == 1) {
    out[0] = ALPHABET[in[0] >> 2];
    // With one byte left, its low two bits fill the top of the second symbol, so "M" becomes
    // "TQ==".
    out[1] = ALPHABET[(in[0] & 0x03) << 4];
    out[2] = PAD;
    out[3] = PAD;
  } else if (rest == 2) {
    out[0] = ALPHABET[in[0] >> 2];
    out[1] = ALPHABET[((in[0] & 0x03) << 4) | (in[1] >> 4)];
    out[2] = ALPHABET[(in[1] & 0x0F) << 2];
    out[3] = PAD;
  }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  const std::size_t length = base64_encoded_length(bytes.size());
  std::string text;
  // The callback writes all `length` characters, so none is left uninitialised.
  text.resize_and_overwrite(length, [&](char* out, std::size_t) {
    encode_into(out, bytes);
    return length;
  });
  return text;
}

void base64_encode_append(std::string& text, std::string_view bytes) {
  const std::size_t old_size = text.size(), length = old_size + base64_encoded_length(bytes.size());
  text.resize_and_overwrite(length, [&](char* out, std::size_t) {
    // resize_and_overwrite keeps the characters before old_size; the new ones are written after
    // them.
    encode_into(out + old_size, bytes);
    return length;
  });
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  // Every quad before the last must be four plain symbols; the last one (one to four characters)
  // carries the padding rules.
  const std::size_t last_start = text.size() % 4 == 0 ? text.size() - 4 : text.size() - text.size() % 4;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t at = 0; at < last_start; at += 4) {
    std::uint32_t triple = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint8_t value = DECODE_TABLE.values[static_cast<std::uint8_t>(text[at + i])];
      if (value == INVALID) return invalid_symbol(at + i, text[at + i]);
      triple = (triple << 6) | value;
    }
    bytes.push_back(static_cast<char>(triple >> 16));
    bytes.push_back(static_cast<char>(triple >> 8));
    bytes.push_back(static_cast<char>(triple));
  }

  std::uint8_t values[4] = {};
  std::size_t symbols = 0, padding = 0, first_padding = 0;
  char last_symbol = 0;
  for (std::size_t i = last_start; i < text.size(); ++i) {
    const char symbol = text[i];
    // Offsets 0 and 1 of the quad may not hold '=', because one symbol has too few bits for a
    // byte; "Q===" fails at its first '='.
    if (symbol == PAD) {
      // Padding may only follow two or three symbols of the quad.
      if (i - last_start < 2) return invalid_symbol(i, symbol);
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    // A symbol that comes after '=' is reported at the first '=' of the run.
    if (padding > 0) return invalid_symbol(first_padding, PAD);
    const std::uint8_t value = DECODE_TABLE.values[static_cast<std::uint8_t>(symbol)];
    if (value == INVALID) return invalid_symbol(i, symbol);
    last_symbol = symbol;
    values[symbols++] = value;
  }
  if (symbols < 2) return error(fmt::format("Invalid input length: {}", last_start + symbols));
  // Padding is required: "QQ" has two symbols and no '=', so it fails here, while "QQ==" passes.
  if ((symbols + padding) % 4 != 0) return error("Invalid padding");

  // Two, three or four symbols carry 12, 18 or 24 bits, which is 1, 2 or 3 whole bytes.
  const std::size_t byte_count = symbols * 6 / 8;
  const std::uint32_t bits = (std::uint32_t{values[0]} << 18) | (std::uint32_t{values[1]} << 12) |
                             (std::uint32_t{values[2]} << 6) | values[3];
  // With one byte, the low 16 bits must be zero: "QQ==" decodes to "A", while "QR==" sets a bit in
  // them and fails.
  const std::uint32_t unused = 0xFFFFFFu >> (byte_count * 8);
  if (bits & unused)
    return error(fmt::format("Invalid last symbol {}, offset {}.", static_cast<std::uint8_t>(last_symbol),
                             last_start + symbols - 1));
  for (std::size_t i = 0; i < byte_count; ++i) bytes.push_back(static_cast<char>(bits >> (16 - 8 * i)));
  return bytes;
}

}  // namespace base
