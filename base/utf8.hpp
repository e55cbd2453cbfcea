#pragma once
// UTF-8 checks and conversions for byte strings that may or may not be UTF-8 (paths, environment).
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view bytes);

// A byte that continues a UTF-8 sequence (10xxxxxx).
constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no surrogates, nothing above
// U+10FFFF), or 0 when it is ill-formed; `subpart` then gets the length of its maximal subpart (at
// least 1), which is what one U+FFFD stands for.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at, std::size_t* subpart = nullptr);

// Appends the UTF-8 form of a code point (a scalar value: no surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// One UTF-8 code point at `position`, its byte count in `length`; a malformed byte counts as a code
// point of its own, so that a scan always makes progress.
char32_t decode_code_point(std::string_view text, std::size_t position, std::size_t& length);

// The bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, one per maximal subpart.
std::string utf8_lossy(std::string_view bytes);

// The full Unicode lower-case mapping (the root locale's, whatever the process locale is).
// Expects valid UTF-8; ill-formed bytes are first replaced as utf8_lossy does.
std::string utf8_to_lower(std::string_view text);

}  // namespace base
