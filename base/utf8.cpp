/*
 * Validates, builds, repairs and lowercases UTF-8 byte strings. utf8_sequence_length is the one
 * strict check: is_valid_utf8 and utf8_lossy both step through their input with it, and
 * utf8_to_lower passes its input through those two before handing it to ICU's case mapping.
 * append_utf8 and decode_code_point convert single code points without that check;
 * decode_code_point looks only at the bit patterns of lead and continuation bytes.
 */
#include "base/utf8.hpp"

#include <unicode/ucasemap.h>

#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace base {

// Requires at < bytes.size(). The lead byte fixes the length, and only the second byte gets a
// narrowed range; that is how overlong forms, surrogates and values above U+10FFFF are refused.
// subpart grows with each accepted byte. So E2 82 at the end of input gives 0 with subpart 2,
// which is one replacement for both bytes, while E0 80 fails at once with subpart 1.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at, std::size_t* subpart_out) {
  std::size_t ignored;
  std::size_t* subpart = subpart_out ? subpart_out : &ignored;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  *subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Bytes 80 to C1 (continuation bytes and overlong two-byte leads) and F5 to FF start no
    // sequence; subpart stays 1.
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return 0;
    const std::uint8_t low = i == 1 ? second_low : 0x80, high = i == 1 ? second_high : 0xBF;
    if (byte(at + i) < low || byte(at + i) > high) return 0;
    *subpart = i + 1;
  }
  return length;
}

void append_utf8(std::string& out, char32_t code_point) {
  // For example, U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3, then 0x80 | 0x29 gives A9.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t subpart;
  // Empty input counts as valid.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at, &subpart);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  // Reserved at the input size, but each one-byte error grows to three output bytes, so the string
  // may still reallocate.
  text.reserve(bytes.size());
  std::size_t subpart;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at, &subpart);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Skipping only the maximal subpart, not the length the lead byte claims, lets a valid
      // sequence right after a truncated one come through intact.
      at += subpart;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string utf8_to_lower(std::string_view text) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = utf8_lossy(text);
    // From here text views valid, which lives until the function returns.
    text = valid;
  }
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish dotless i and the like, whatever the process locale says.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) fatal("ucasemap_open failed");
  // The first guess is 1.5 times the input plus 4 bytes. On overflow ICU reports the length it
  // needs, the buffer is resized to it, and the call is repeated with status reset.
  std::string lower(text.size() + text.size() / 2 + 4, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()),
                                                text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) fatal("ucasemap_utf8ToLower failed");
    lower.resize(static_cast<std::size_t>(length));
    return lower;
  }
}

char32_t decode_code_point(std::string_view text, std::size_t position, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[position]);
  // The lead's high bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
  // 4. Any other lead, or a sequence running past the end, comes back as a single byte of length
  // 1.
  const std::size_t expected =
      byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (expected == 0 || position + expected > text.size()) {
    length = 1;
    return byte;
  }
  // 0x7F >> expected keeps the lead's payload bits. For C3 A9, expected is 2 and the mask 0x1F
  // gives 3; then (3 << 6) | 0x29 is 0xE9.
  char32_t value = expected == 1 ? byte : byte & (0x7F >> expected);
  for (std::size_t i = 1; i < expected; ++i) {
    const auto next = static_cast<unsigned char>(text[position + i]);
    if (!is_utf8_continuation(next)) {
      length = 1;
      return byte;
    }
    value = (value << 6) | (next & 0x3F);
  }
  length = expected;
  return value;
}

}  // namespace base
