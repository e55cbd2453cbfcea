#include "base/bounded_json.hpp"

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
  BoundedBuilder(json& result, std::size_t max_depth) : root_(result), max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }
  bool key(json::string_t& value) {
    // A repeated key names the member again: the last value wins.
    member_ = &(*open_.back())[std::move(value)];
    return true;
  }
  bool start_object(std::size_t) { return enter() && open(json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return enter() && open(json::value_t::array); }
  bool end_array() { return close(); }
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
  if (auto dash = what.find(" - "); dash != std::string_view::npos) what.remove_prefix(dash + 3);
  else if (auto colon = what.rfind(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  if (auto last = what.find("; last read"); last != std::string_view::npos) what = what.substr(0, last);
  return std::string(what);
}

}  // namespace

Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  json result;
  BoundedBuilder builder(result, max_depth);
  if (json::sax_parse(text, &builder, json::input_format_t::json, true, false)) return result;
  if (builder.too_deep()) return error(fmt::format("more than {} levels of nesting", max_depth));
  return error(fmt::format("not valid JSON at byte {}: {}", builder.error_position(), reason_of(builder.error_text())));
}

}  // namespace base
