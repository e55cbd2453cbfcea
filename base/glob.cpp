// Placeholder until the matcher lands.
#include "base/glob.hpp"

namespace base {
Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern p;
  p.text_ = std::string(pattern);
  return p;
}
bool GlobPattern::matches(std::string_view text) const { return text == text_; }
}  // namespace base
