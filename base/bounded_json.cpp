#include "base/bounded_json.hpp"

#include <fmt/format.h>

namespace base {

namespace {

using json = nlohmann::json;

// The reader's own DOM builder, stopped as soon as an array or object opens too deep.
class BoundedBuilder {
 public:
  BoundedBuilder(json& result, std::size_t max_depth) : dom_(result, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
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

  nlohmann::detail::json_sax_dom_parser<json> dom_;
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
