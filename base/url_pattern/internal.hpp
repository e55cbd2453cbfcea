#pragma once
// The pieces of URL pattern compilation, one file of this folder each, in the standard's order:
// tokenizer, pattern parser, regular expressions, component matcher, canonicalization and the
// constructor string parser. Only base/url_pattern.cpp and this folder include it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"
#include "base/url_pattern.hpp"

namespace re2 {
class RE2;
}

namespace base::url_pattern_internal {

// ---- Tokens and "tokenize" (tokenizer.cpp). Positions are byte offsets into the UTF-8 input; the
// standard's code point indices map onto them one to one.

enum class TokenType {
  open, close, regexp, name, character, escaped_character, other_modifier, asterisk, end, invalid
};

struct Token {
  TokenType type = TokenType::invalid;
  std::size_t index = 0;
  std::string value;
};

enum class TokenizePolicy { strict, lenient };

// Fails only for the strict policy.
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// "is a valid name code point"
bool is_valid_name_code_point(char32_t code_point, bool first);

// ---- Parts, options, "parse a pattern string" and "generate a pattern string" (pattern_parser.cpp).

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type = PartType::fixed_text;
  std::string value;
  Modifier modifier = Modifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// Each code point is one ASCII character or empty.
struct Options {
  std::string_view delimiter;
  std::string_view prefix;
};

inline constexpr Options default_options{"", ""};
inline constexpr Options hostname_options{".", ""};
inline constexpr Options pathname_options{"/", "/"};

using EncodingCallback = Result<std::string> (*)(std::string_view);

inline constexpr std::string_view full_wildcard_regexp_value = ".*";

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string generate_segment_wildcard_regexp(const Options& options);
std::string_view modifier_to_string(Modifier modifier);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encoding_callback);
std::string generate_pattern_string(const std::vector<Part>& part_list, const Options& options);

// ---- "generate a regular expression and name list", and the regular expression itself, for a part
// list with custom regexp groups (regular_expression.cpp).

std::string generate_regular_expression(const std::vector<Part>& part_list, const Options& options);
// Fails for a regexp group that ECMAScript rejects or that RE2 cannot match as ECMAScript would.
Result<std::shared_ptr<const re2::RE2>> compile_regular_expression(const std::vector<Part>& part_list,
                                                                   const Options& options);

// ---- Components: compiling and matching (component_matcher.cpp).

struct Instruction {
  enum class Op : std::uint8_t { literal, any_byte, non_delimiter_byte, split, jump, match } op;
  std::uint32_t x = 0;  // split: first choice; jump: target
  std::uint32_t y = 0;  // split: second choice
  std::string text;     // literal
};

class ComponentMatcher {
 public:
  static Result<ComponentMatcher> build(const std::vector<Part>& part_list, const Options& options);

  bool matches_anything() const { return kind_ == Kind::any; }
  bool matches(std::string_view value) const;

 private:
  enum class Kind { any, exact, prefix_and_suffix, program, regex };

  bool build_simple(const std::vector<Part>& part_list);

  Kind kind_ = Kind::any;
  std::string head_, tail_;
  std::vector<Instruction> program_;
  char delimiter_ = '\0';
  std::shared_ptr<const re2::RE2> regex_;  // immutable, shared by copies
};

struct Component {
  std::string pattern_string;
  ComponentMatcher matcher;
};

// "compile a component"
Result<Component> compile_component(std::string_view component_name, std::string_view input,
                                    EncodingCallback encoding_callback, const Options& options);
// "protocol component matches a special scheme"
bool protocol_component_matches_special_scheme(const Component& protocol);
// "hostname pattern is an IPv6 address"
bool hostname_pattern_is_ipv6_address(std::string_view input);

// ---- Canonicalization: the encoding callbacks and "process a URLPatternInit" (canonicalization.cpp).

// A URL's query and fragment, "" when null, as matching and the encoding callbacks read them.
std::string query_of(const Url& url);
std::string fragment_of(const Url& url);

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// For the type "pattern", the only one: inputs to match are URLs.
Result<UrlPattern::Init> process_init(const UrlPattern::Init& init);

// ---- "parse a constructor string" (constructor_string_parser.cpp).

Result<UrlPattern::Init> parse_constructor_string(std::string_view input);

}  // namespace base::url_pattern_internal
