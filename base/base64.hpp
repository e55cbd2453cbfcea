#pragma once
// Base64 with the standard alphabet of RFC 4648, padded with '=', no line breaks.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// The output is allocated once at its final length, 4 * ceil(n / 3).
std::string base64_encode(std::string_view bytes);

// Strict decoding: canonical padding required, no stray bits in the last symbol. Errors:
// "Invalid symbol {byte}, offset {offset}.", "Invalid last symbol {byte}, offset {offset}.",
// "Invalid input length: {symbols}", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

}  // namespace base
