#pragma once
// Base64 with the standard alphabet of RFC 4648, padded with '=', no line breaks.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// 4 * ceil(n / 3): the text's length for n bytes.
constexpr std::size_t base64_encoded_length(std::size_t bytes) { return (bytes / 3 + (bytes % 3 ? 1 : 0)) * 4; }

// The output is allocated once at its final length, 4 * ceil(n / 3).
std::string base64_encode(std::string_view bytes);

// Appends the Base64 of `bytes` to `text`, so that a long input can be encoded piece by piece: every
// piece but the last must hold a multiple of three bytes. Within the reserved capacity, no reallocation.
void base64_encode_append(std::string& text, std::string_view bytes);

// Strict decoding: canonical padding required, no stray bits in the last symbol. Errors:
// "Invalid symbol {byte}, offset {offset}.", "Invalid last symbol {byte}, offset {offset}.",
// "Invalid input length: {symbols}", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

}  // namespace base
