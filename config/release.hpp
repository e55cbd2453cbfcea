#pragma once
// The program's version and the update endpoint and key that it trusts. Each executable gets its own
// definitions (config/release_values.cpp.in, filled in by CMake's ombrelta_release_values), so that the
// tests can build the same program at other versions with a key of their own.
#include <string_view>

namespace ombrelta::release {
extern const std::string_view version;          // CMake's project version, such as "0.2.0"
extern const std::string_view update_endpoint;  // https URL of the update manifest
extern const std::string_view update_pubkey;    // Base64 of the minisign public-key file
}  // namespace ombrelta::release
