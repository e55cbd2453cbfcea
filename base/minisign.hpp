#pragma once
// Verification of detached minisign signatures, with both files handed over as Base64 of their whole text.
#include <string_view>

#include "base/error.hpp"

namespace base {

// Accepts the legacy "Ed" form (signed bytes) and the prehashed "ED" form (signed BLAKE2b-512 of the
// bytes); the trusted comment is covered by the global signature. Errors carry the decoder's texts for
// malformed Base64, "Invalid encoding in minisign data", "Unexpected signature algorithm",
// "The signature was created with a different key than the one provided" and
// "The signature verification failed".
Result<void> verify_minisign(std::string_view bytes, std::string_view signature_base64,
                             std::string_view public_key_base64);

}  // namespace base
