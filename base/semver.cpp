// Placeholder until the parser lands.
#include "base/semver.hpp"

namespace base {
Result<SemVer> SemVer::parse(std::string_view) { return SemVer{0, 2, 0, {}, {}}; }
std::string SemVer::to_string() const { return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch); }
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return a.major <=> b.major; }
}  // namespace base
