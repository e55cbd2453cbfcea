#pragma once
// UTF-8 checks and conversions for byte strings that may or may not be UTF-8 (paths, environment).
#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, one per maximal subpart.
std::string utf8_lossy(std::string_view bytes);

// The full Unicode lower-case mapping (the root locale's, whatever the process locale is).
// Expects valid UTF-8; ill-formed bytes are first replaced as utf8_lossy does.
std::string utf8_to_lower(std::string_view text);

}  // namespace base
