#pragma once
// JSON from outside the program, read with a bound on nesting: the depth is counted while the text is
// read, so nothing recursive (copying, writing, comparing) ever meets a value deeper than the bound.
// The reader itself keeps its own stack on the heap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base {

inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// The value, or an error whose message says why in a few words (the page's text is never echoed):
// "more than 512 levels of nesting" or "not valid JSON at byte {n}: {reason}".
Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH);

// Checks JSON text that arrives in pieces without building a value or keeping the text, for a large text
// that is handed on as it is. The same grammar, nesting bound and error shapes as parse_bounded_json
// (strict UTF-8, paired surrogate escapes, no byte order mark), except that a number too large for a
// double is grammar and passes here.
//
//   base::BoundedJsonChecker checker;
//   for (auto piece : pieces) if (auto fed = checker.feed(piece); !fed) return fed;
//   return checker.finish();
class BoundedJsonChecker {
 public:
  explicit BoundedJsonChecker(std::size_t max_depth = JSON_MAX_DEPTH) : max_depth_(max_depth) {}
  // The next bytes. After an error every later call gives the same error.
  Result<void> feed(std::string_view bytes);
  // After the last piece: whether the bytes fed were one whole JSON value.
  Result<void> finish();

 private:
  enum class State : std::uint8_t {
    value, first_element, first_member, member_name, colon, after_value, done,
    string, utf8, escape, unicode, low_surrogate_backslash, low_surrogate_u, literal, number,
  };
  enum class Number : std::uint8_t { sign, zero, integer, point, fraction, exponent_mark, exponent_sign, exponent };

  Result<void> fail(std::uint64_t position, std::string_view reason);
  Result<void> too_deep();
  bool open(bool object);
  void close();
  void value_ended();
  static bool number_complete(Number number);

  std::size_t max_depth_;
  std::optional<std::string> error_;
  std::vector<bool> open_;  // per open container: an object (otherwise an array)
  std::uint64_t fed_ = 0;   // bytes before the current piece
  State state_ = State::value;
  bool in_name_ = false;    // the string is a member's name
  unsigned continuation_left_ = 0;
  unsigned char continuation_low_ = 0x80, continuation_high_ = 0xbf;  // the next continuation byte's range
  unsigned hex_digits_ = 0;
  unsigned code_unit_ = 0;
  bool want_low_surrogate_ = false;
  std::string_view literal_;
  std::size_t literal_at_ = 0;
  Number number_ = Number::sign;
};

}  // namespace base
