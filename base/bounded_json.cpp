/*
 * Reads JSON under a nesting bound, in two ways. parse_bounded_json runs nlohmann's SAX parser
 * into BoundedBuilder, which builds the value itself through a stack of pointers to the open
 * containers and stops the parse at the first container past the bound; reason_of cuts the
 * library's message down to its reason. BoundedJsonChecker checks text fed in pieces with a
 * byte-by-byte state machine. It keeps only the kinds of the open containers and the state inside
 * the current token, so a token may be split across feed calls, and finish then says whether one
 * whole value was read. Both report errors in the same two forms.
 */
#include "base/bounded_json.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

namespace {

using json = nlohmann::json;

// The reader's own DOM builder, stopped as soon as an array or object opens too deep. Strings and keys
// are taken from the reader's buffer, not copied: a large string argument is held once.
class BoundedBuilder {
 public:
  // root_ is written in place; parse_bounded_json returns it only after sax_parse has returned
  // true.
  BoundedBuilder(json& result, std::size_t max_depth) : root_(result), max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }
  // Points member_ at the member inside the innermost open object, where the next value or
  // container is stored.
  bool key(json::string_t& value) {
    // A repeated key names the member again: the last value wins.
    member_ = &(*open_.back())[std::move(value)];
    return true;
  }
  // The depth is counted before the container is created, so a container past the bound is never
  // built.
  bool start_object(std::size_t) { return enter() && open(json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return enter() && open(json::value_t::array); }
  bool end_array() { return close(); }
  // Returning false stops the parse; the position and message are kept for the error text.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    error_position_ = position;
    error_text_ = error.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }
  const std::string& error_text() const { return error_text_; }

 private:
  bool enter() {
    // With the default bound of 512, the 512th nested container is accepted and the 513th stops
    // the parse.
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }
  // The value's place: the whole value, the next element of the open array, or the member just named.
  template <class Value>
  json* place(Value&& value) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    if (json& container = *open_.back(); container.is_array()) {
      container.emplace_back(std::forward<Value>(value));
      return &container.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }
  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  bool open(json::value_t kind) {
    // Only the innermost open container grows, so the places of the ones around it stay put.
    open_.push_back(place(kind));
    return true;
  }
  bool close() {
    // The depth falls back as each container closes, so each sibling counts from its parent's
    // level.
    --depth_;
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_text_;
};

// "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value -
// invalid literal; last read: '...'" -> "invalid literal": the reason without the page's own text.
std::string reason_of(std::string_view what) {
  // Drops the prefix up to "] ", then everything up to " - " (or else up to the last ": "), then
  // the "; last read" tail and any tail starting at " parsing '", which leaves the reason alone.
  if (what.starts_with("[json.exception.")) what.remove_prefix(std::min(what.size(), what.find("] ") + 2));
  if (auto dash = what.find(" - "); dash != std::string_view::npos) what.remove_prefix(dash + 3);
  else if (auto colon = what.rfind(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  if (auto last = what.find("; last read"); last != std::string_view::npos) what = what.substr(0, last);
  if (auto quoted = what.find(" parsing '"); quoted != std::string_view::npos) what = what.substr(0, quoted);
  return std::string(what);
}

}  // namespace

Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  json result;
  BoundedBuilder builder(result, max_depth);
  // Strict parsing: text after the value is an error, and comments are not accepted.
  if (json::sax_parse(text, &builder, json::input_format_t::json, true, false)) return result;
  // Checked before the parse error, so a refusal from enter is reported as nesting.
  if (builder.too_deep()) return error(fmt::format("more than {} levels of nesting", max_depth));
  return error(fmt::format("not valid JSON at byte {}: {}", builder.error_position(), reason_of(builder.error_text())));
}

}  // namespace base

namespace base {

namespace {

// Only the four JSON whitespace bytes; vertical tab and form feed are not among them.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<void> BoundedJsonChecker::fail(std::uint64_t position, std::string_view reason) {
  error_ = fmt::format("not valid JSON at byte {}: {}", position, reason);
  return error(*error_);
}

Result<void> BoundedJsonChecker::too_deep() {
  error_ = fmt::format("more than {} levels of nesting", max_depth_);
  return error(*error_);
}

bool BoundedJsonChecker::open(bool object) {
  // The same bound as the builder: with 512, the 513th open container is refused.
  if (open_.size() >= max_depth_) return false;
  open_.push_back(object);
  // The first states let the next byte close an empty object or array at once.
  state_ = object ? State::first_member : State::first_element;
  return true;
}

void BoundedJsonChecker::close() {
  open_.pop_back();
  value_ended();
}

// Once the outermost value closes, only whitespace may follow; inside a container, a comma or the
// closing bracket must come next.
void BoundedJsonChecker::value_ended() { state_ = open_.empty() ? State::done : State::after_value; }

// "-", "1.", "1e" and "1e+" are not yet numbers; "0", "12", "1.5" and "1e5" are.
bool BoundedJsonChecker::number_complete(Number number) {
  return number == Number::zero || number == Number::integer || number == Number::fraction || number == Number::exponent;
}

Result<void> BoundedJsonChecker::feed(std::string_view bytes) {
  if (error_) return error(*error_);
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  // The position of byte i as the reader counts it: from 1.
  auto at = [&] { return fed_ + i + 1; };
  // Positions are 1-based and continue across pieces: after a 10-byte piece, index 2 of the next
  // piece is byte 13.
  while (i < size) {
    const char c = bytes[i];
    switch (state_) {
      case State::value:
      case State::first_element:
        if (is_json_space(c)) break;
        // Only straight after '[': after a comma the value state rejects ']', so "[1,]" fails.
        if (c == ']' && state_ == State::first_element) {
          close();
          break;
        }
        if (c == '{' || c == '[') {
          if (!open(c == '{')) return too_deep();
        } else if (c == '"') {
          in_name_ = false;
          state_ = State::string;
        } else if (c == 't' || c == 'f' || c == 'n') {
          literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
          // The first letter has already matched, so matching resumes at index 1.
          literal_at_ = 1;
          state_ = State::literal;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          // A leading zero gets its own state, so that "01" can be refused.
          number_ = c == '-' ? Number::sign : c == '0' ? Number::zero : Number::integer;
          state_ = State::number;
        } else {
          return fail(at(), "a value was expected");
        }
        break;
      case State::first_member:
      case State::member_name:
        if (is_json_space(c)) break;
        // As with arrays, '}' is accepted only before any member, so a trailing comma in an object
        // fails.
        if (c == '}' && state_ == State::first_member) {
          close();
        } else if (c == '"') {
          in_name_ = true;
          state_ = State::string;
        } else {
          return fail(at(), "a member name was expected");
        }
        break;
      case State::colon:
        if (is_json_space(c)) break;
        if (c != ':') return fail(at(), "':' was expected");
        state_ = State::value;
        break;
      case State::after_value:
        if (is_json_space(c)) break;
        if (c == ',') {
          // The innermost container decides whether a member name or a value comes next.
          state_ = open_.back() ? State::member_name : State::value;
        } else if (c == (open_.back() ? '}' : ']')) {
          close();
        } else {
          return fail(at(), open_.back() ? "',' or '}' was expected" : "',' or ']' was expected");
        }
        break;
      case State::done:
        if (!is_json_space(c)) return fail(at(), "more text after the value");
        break;
      case State::string: {
        // The plain run of the string at once.
        while (i < size) {
          const auto b = static_cast<unsigned char>(bytes[i]);
          if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
          ++i;
        }
        // The piece ended inside the string; the state carries over to the next feed.
        if (i == size) continue;
        const auto b = static_cast<unsigned char>(bytes[i]);
        // A name's closing quote must be followed by ':'; a value's closing quote ends the value.
        if (b == '"') {
          if (in_name_)
            state_ = State::colon;
          else
            value_ended();
        } else if (b == '\\') {
          state_ = State::escape;
        } else if (b < 0x20) {
          return fail(at(), "a control character in a string must be escaped");
        } else {
          // The lead byte of a multi-byte sequence sets how many continuation bytes follow and the range of
          // the first, which rules out overlong forms, surrogates and code points above U+10FFFF.
          continuation_low_ = 0x80;
          continuation_high_ = 0xbf;
          // E0 narrows the next byte to A0..BF, ED to 80..9F, F0 to 90..BF and F4 to 80..8F; C0,
          // C1 and F5 to FF never start a sequence.
          if (b >= 0xc2 && b <= 0xdf) {
            continuation_left_ = 1;
          } else if (b >= 0xe0 && b <= 0xef) {
            continuation_left_ = 2;
            if (b == 0xe0) continuation_low_ = 0xa0;
            if (b == 0xed) continuation_high_ = 0x9f;
          } else if (b >= 0xf0 && b <= 0xf4) {
            continuation_left_ = 3;
            if (b == 0xf0) continuation_low_ = 0x90;
            if (b == 0xf4) continuation_high_ = 0x8f;
          } else {
            return fail(at(), "a string holds a byte that is not UTF-8");
          }
          state_ = State::utf8;
        }
        break;
      }
      case State::utf8: {
        const auto b = static_cast<unsigned char>(c);
        if (b < continuation_low_ || b > continuation_high_) return fail(at(), "a string holds a byte that is not UTF-8");
        // Only the first continuation byte has a narrowed range; the later ones take 80..BF.
        continuation_low_ = 0x80;
        continuation_high_ = 0xbf;
        if (--continuation_left_ == 0) state_ = State::string;
        break;
      }
      case State::escape:
        if (c == 'u') {
          hex_digits_ = 0;
          code_unit_ = 0;
          state_ = State::unicode;
        } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
          state_ = State::string;
        } else {
          return fail(at(), "an escape in a string is not valid");
        }
        break;
      case State::unicode: {
        const int digit = hex_value(c);
        if (digit < 0) return fail(at(), "'\\u' must be followed by four hex digits");
        code_unit_ = code_unit_ * 16 + static_cast<unsigned>(digit);
        if (++hex_digits_ < 4) break;
        const bool high = code_unit_ >= 0xd800 && code_unit_ <= 0xdbff;
        const bool low = code_unit_ >= 0xdc00 && code_unit_ <= 0xdfff;
        if (want_low_surrogate_) {
          if (!low) return fail(at(), "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
          want_low_surrogate_ = false;
          state_ = State::string;
        } else if (high) {
          want_low_surrogate_ = true;
          state_ = State::low_surrogate_backslash;
        } else if (low) {
          return fail(at(), "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        } else {
          state_ = State::string;
        }
        break;
      }
      case State::low_surrogate_backslash:
      case State::low_surrogate_u:
        if (c != (state_ == State::low_surrogate_backslash ? '\\' : 'u'))
          return fail(at(), "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
        if (state_ == State::low_surrogate_backslash) {
          state_ = State::low_surrogate_u;
        } else {
          hex_digits_ = 0;
          code_unit_ = 0;
          state_ = State::unicode;
        }
        break;
      case State::literal:
        if (c != literal_[literal_at_]) return fail(at(), "invalid literal");
        // "tru" at the end of the text stays in this state, and finish reports it as cut short.
        if (++literal_at_ == literal_.size()) value_ended();
        break;
      case State::number: {
        const bool digit = c >= '0' && c <= '9';
        const bool exponent = c == 'e' || c == 'E';
        bool ended = false;  // the byte follows the number
        switch (number_) {
          case Number::sign:
          case Number::point:
          case Number::exponent_sign:
            if (!digit) return fail(at(), "invalid number");
            // The digit after '-', '.' or the exponent's sign sets the next state; "-0" goes to
            // zero.
            number_ = number_ == Number::sign ? (c == '0' ? Number::zero : Number::integer)
                      : number_ == Number::point ? Number::fraction
                                                 : Number::exponent;
            break;
          case Number::zero:
            // "01" fails here; "0.5" and "0e1" fall through to the integer rules.
            if (digit) return fail(at(), "invalid number");  // a leading zero
            [[fallthrough]];
          case Number::integer:
            if (digit) break;
            if (c == '.') number_ = Number::point;
            else if (exponent) number_ = Number::exponent_mark;
            else ended = true;
            break;
          case Number::fraction:
            if (digit) break;
            if (exponent) number_ = Number::exponent_mark;
            else ended = true;
            break;
          // After 'e' comes an optional sign, then at least one digit.
          case Number::exponent_mark:
            if (c == '+' || c == '-') number_ = Number::exponent_sign;
            else if (digit) number_ = Number::exponent;
            else return fail(at(), "invalid number");
            break;
          case Number::exponent:
            ended = !digit;
            break;
        }
        if (ended) {
          // The byte belongs to what follows the number: it is looked at again in that state.
          value_ended();
          // Skipping ++i means that in "[1]" the ']' first ends the number and then closes the
          // array.
          continue;
        }
        break;
      }
    }
    ++i;
  }
  // fed_ counts whole pieces, so positions keep counting across feeds.
  fed_ += size;
  return {};
}

Result<void> BoundedJsonChecker::finish() {
  if (error_) return error(*error_);
  // A top-level number has no later byte to end it, so "42" becomes done only here.
  if (state_ == State::number && number_complete(number_) && open_.empty()) state_ = State::done;
  // "[1" or an unclosed string ends here; the position reported is one past the last byte fed.
  if (state_ != State::done) return fail(fed_ + 1, "the text ends before the value does");
  return {};
}

}  // namespace base
