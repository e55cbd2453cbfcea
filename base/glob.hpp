#pragma once
// Shell-style wildcard patterns: '*' any run of characters, '?' one character, '[...]' one character of
// a set ("[!...]" or "[^...]" negates, "a-z" ranges). Matched against the whole text, case-sensitively,
// with no special treatment of '/' or of a leading '.'.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace base {

class GlobPattern {
 public:
  // A backslash takes the next character literally. An unclosed '[' is an error.
  static Result<GlobPattern> compile(std::string_view pattern);
  // "Character" means a UTF-8 code point for '?' and sets.
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Element {
    enum class Kind { literal, any_run, any_char, set } kind;
    std::string literal;                                // literal: the bytes to match
    std::vector<std::pair<char32_t, char32_t>> ranges;  // set: inclusive ranges
    bool negated = false;                               // set: matches what is outside the ranges
  };

  bool matches_one(const Element& element, std::string_view text, std::size_t& position) const;

  std::string text_;
  bool plain_ = true;  // no special character: matching is equality with text_
  std::vector<Element> elements_;
};

}  // namespace base
