#pragma once
// Semantic Versioning 2.0.0: parsing and precedence (build metadata breaks ties, so only identical
// versions compare equal).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without '-', "" when none
  std::string build;        // without '+', "" when none

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace base
