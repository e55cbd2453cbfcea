#pragma once
// Shell-style wildcard patterns: '*' any run of characters, '?' one character, '[...]' one character of
// a set ("[!...]" or "[^...]" negates, "a-z" ranges). Matched against the whole text, case-sensitively,
// with no special treatment of '/' or of a leading '.'.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace base
