/*
 * Compiles a shell-style pattern into a list of elements (literal bytes, a '*' run, a single '?',
 * a bracket set) and matches text against that list from left to right. A pattern without any
 * special character stays "plain" and is matched by plain string equality. Matching walks elements
 * and text together, and on a mismatch it returns to the most recent '*' and lets that star absorb
 * one more code point before trying again.
 */
#include "base/glob.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

namespace base {
namespace {

// A pattern holding any of these bytes needs compiling; the same set also marks where a run of
// ordinary bytes ends.
constexpr std::string_view special_characters = "*?[\\";

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern result;
  result.text_ = std::string(pattern);
  // Plain fast path: elements_ stays empty and matches() compares with text_ directly.
  if (pattern.find_first_of(special_characters) == std::string_view::npos) return result;
  result.plain_ = false;

  // Merges adjacent literal pieces into one element, so that "ab\*c" becomes a single literal
  // "ab*c" and matches_one does one starts_with.
  auto add_literal = [&](std::string_view bytes) {
    if (result.elements_.empty() || result.elements_.back().kind != Element::Kind::literal)
      result.elements_.push_back({Element::Kind::literal, {}, {}, false});
    result.elements_.back().literal += bytes;
  };

  std::size_t position = 0;
  while (position < pattern.size()) {
    const char c = pattern[position];
    if (c == '*') {
      // Runs of '*' are one wildcard; keeping one avoids needless backtracking.
      if (result.elements_.empty() || result.elements_.back().kind != Element::Kind::any_run)
        result.elements_.push_back({Element::Kind::any_run, {}, {}, false});
      ++position;
    } else if (c == '?') {
      result.elements_.push_back({Element::Kind::any_char, {}, {}, false});
      ++position;
    } else if (c == '\\') {
      ++position;
      if (position == pattern.size()) {  // a trailing backslash stands for itself
        add_literal("\\");
        break;
      }
      std::size_t length = 0;
      // The escaped character is taken as a whole UTF-8 code point, so a multi-byte character
      // after a backslash is copied intact.
      decode_code_point(pattern, position, length);
      add_literal(pattern.substr(position, length));
      position += length;
    } else if (c == '[') {
      const std::size_t open = position;
      Element set{Element::Kind::set, {}, {}, false};
      ++position;
      if (position < pattern.size() && (pattern[position] == '!' || pattern[position] == '^')) {
        set.negated = true;
        ++position;
      }
      // Reads one set member, honouring a backslash escape.
      auto read_member = [&](char32_t& value) {
        // A backslash inside a set escapes the next member, as in "[\]]"; a backslash as the last
        // byte is read as itself.
        if (pattern[position] == '\\' && position + 1 < pattern.size()) ++position;
        std::size_t length = 0;
        value = decode_code_point(pattern, position, length);
        position += length;
      };
      bool closed = false;
      bool first = true;  // a ']' right after the opening (and negation) is a member
      while (position < pattern.size()) {
        if (pattern[position] == ']' && !first) {
          closed = true;
          ++position;
          break;
        }
        first = false;
        char32_t low = 0;
        read_member(low);
        char32_t high = low;
        // A '-' right before ']' is a member, not a range: "[a-]" gives the ranges (a,a) and (-,-)
        // and then closes.
        if (position + 1 < pattern.size() && pattern[position] == '-' && pattern[position + 1] != ']') {
          ++position;
          read_member(high);
        }
        set.ranges.emplace_back(low, high);
      }
      if (!closed)
        return error(fmt::format("glob pattern \"{}\": the '[' at offset {} has no closing ']'", pattern, open));
      result.elements_.push_back(std::move(set));
    } else {
      const std::size_t next = pattern.find_first_of(special_characters, position);
      const std::size_t end = next == std::string_view::npos ? pattern.size() : next;
      add_literal(pattern.substr(position, end - position));
      position = end;
    }
  }
  return result;
}

// On success, position moves past the match; for a literal that means its byte length, for other
// kinds one decoded code point.
bool GlobPattern::matches_one(const Element& element, std::string_view text, std::size_t& position) const {
  if (element.kind == Element::Kind::literal) {
    if (text.substr(position).starts_with(element.literal)) {
      position += element.literal.size();
      return true;
    }
    return false;
  }
  if (position >= text.size()) return false;
  std::size_t length = 0;
  const char32_t c = decode_code_point(text, position, length);
  if (element.kind == Element::Kind::set) {
    bool inside = false;
    for (const auto& [low, high] : element.ranges) {
      if (c >= low && c <= high) {
        inside = true;
        break;
      }
    }
    // One test covers both cases: a plain set fails when the code point is outside, a negated set
    // fails when it is inside.
    if (inside == element.negated) return false;
  }
  position += length;
  return true;
}

bool GlobPattern::matches(std::string_view text) const {
  if (plain_) return text == text_;
  // Only the latest '*' needs revisiting: it can absorb whatever an earlier one would have.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t element = 0, position = 0;
  std::size_t star_element = none, star_position = 0;
  while (true) {
    if (element < elements_.size()) {
      const Element& current = elements_[element];
      if (current.kind == Element::Kind::any_run) {
        star_element = element++;
        star_position = position;
        continue;
      }
      std::size_t next = position;
      if (matches_one(current, text, next)) {
        position = next;
        ++element;
        continue;
      }
    } else if (position == text.size()) {
      return true;
    }
    // Fails when no '*' has been seen or the star already spans the rest of the text. Example:
    // "a*b" on "axb": 'b' fails at offset 1, so the star takes "x" and 'b' matches at offset 2.
    if (star_element == none || star_position >= text.size()) return false;
    std::size_t length = 0;
    // The star grows by one whole code point, so a following literal never starts in the middle of
    // a UTF-8 sequence.
    decode_code_point(text, star_position, length);
    star_position += length;
    position = star_position;
    element = star_element + 1;
  }
}

}  // namespace base
