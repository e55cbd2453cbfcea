// "parse a pattern string" into a part list, and "generate a pattern string" back from one.
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/url_pattern/internal.hpp"
#include "base/utf8.hpp"

namespace base::url_pattern_internal {
namespace {

char32_t first_code_point(std::string_view text) {
  std::size_t length = 0;
  return text.empty() ? 0 : decode_code_point(text, 0, length);
}

class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encoding_callback)
      : options_(options),
        encoding_callback_(encoding_callback),
        segment_wildcard_regexp_(generate_segment_wildcard_regexp(options)) {}

  // Tokenizes strictly, then repeatedly tries three shapes in order: a name, regexp or wildcard
  // with an optional one-character prefix; a plain or escaped character, which joins the pending
  // fixed text; and a braced group. A token that fits none of these must be the end token.
  // Consuming the end token moves index_ past the last token and ends the loop.
  Result<std::vector<Part>> parse(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      // <prefix char><name><regexp><modifier>, each optional.
      const Token* char_token = try_consume(TokenType::character);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard_token) {
        std::string prefix = char_token ? char_token->value : "";
        // Only the options' prefix can be a bare prefix. With pathname options, "/:id" gives the
        // prefix "/". In ".:id" the "." moves into the pending fixed text. With default options,
        // whose prefix is "", any character moves there.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        // Flushing first keeps the earlier fixed text ahead of the new part in part_list_.
        if (!maybe_add_part_from_pending_fixed_value()) return fail();
        const Token* modifier_token = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token)) return fail();
        continue;
      }
      // This is the character left unused by the first shape, or else an escaped character. Both
      // join the fixed text, which stays pending until a group or the end forces it out.
      const Token* fixed_token = char_token ? char_token : try_consume(TokenType::escaped_character);
      if (fixed_token) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      // <open><char prefix><name><regexp><char suffix><close><modifier>
      if (try_consume(TokenType::open)) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::name);
        regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!consume_required(TokenType::close)) return fail();
        const Token* modifier_token = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token)) return fail();
        continue;
      }
      // The next token fits no shape: a lone modifier, a '}', or the end. Pending text is flushed
      // first so that a trailing "/abc" still becomes a part before the end check.
      if (!maybe_add_part_from_pending_fixed_value()) return fail();
      if (!consume_required(TokenType::end)) return fail();
    }
    return std::move(part_list_);
  }

 private:
  // This moves error_ out, so it serves one failure. Each caller returns right after calling it.
  std::unexpected<Error> fail() { return std::unexpected(Error{std::move(error_)}); }

  // The returned pointer points into tokens_. That vector is filled once before the loop and never
  // changed, so the pointer stays valid for the whole parse.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }

  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::other_modifier);
    return token ? token : try_consume(TokenType::asterisk);
  }

  // An asterisk is a wildcard only when no name precedes it. After ":name" the "*" is left for
  // try_consume_modifier, so ":name*" becomes a zero_or_more segment wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    if (!name_token && !token) token = try_consume(TokenType::asterisk);
    return token;
  }

  // On failure the message names either the end or the offending token's offset and text. For
  // example, "{abc" gives "expected '}' before the end of the pattern".
  bool consume_required(TokenType type) {
    if (try_consume(type)) return true;
    const Token& found = tokens_[index_];
    const std::string_view wanted = type == TokenType::close ? "'}'" : "the end of the pattern";
    if (found.type == TokenType::end)
      error_ = fmt::format("expected {} before the end of the pattern", wanted);
    else
      error_ = fmt::format("expected {} at offset {}, found \"{}\"", wanted, found.index, found.value);
    return false;
  }

  // This gathers a braced group's prefix or suffix text. It concatenates plain and escaped
  // characters until any other token appears.
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume(TokenType::character);
      if (!token) token = try_consume(TokenType::escaped_character);
      if (!token) break;
      result += token->value;
    }
    return result;
  }

  // When the callback fails, its message becomes error_ and `encoded` is left untouched.
  bool encode(std::string_view value, std::string& encoded) {
    auto result = encoding_callback_(value);
    if (!result) {
      error_ = std::move(result.error().message);
      return false;
    }
    encoded = std::move(*result);
    return true;
  }

  // The pending text is cleared only after a successful encode.
  bool maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return true;
    Part part;
    if (!encode(pending_fixed_value_, part.value)) return false;
    pending_fixed_value_.clear();
    part_list_.push_back(std::move(part));
    return true;
  }

  bool add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard_token,
                const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token) {
      if (modifier_token->value == "?")
        modifier = Modifier::optional;
      else if (modifier_token->value == "*")
        modifier = Modifier::zero_or_more;
      else if (modifier_token->value == "+")
        modifier = Modifier::one_or_more;
    }
    // Only a braced group reaches this point without a name, regexp or modifier. The first shape
    // calls add_part only when one of those is present. For "{abc}", the prefix holds all of
    // "abc", because consume_text took every character before '}'.
    if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::none) {
      // A "{foo}" grouping joins the surrounding fixed text.
      pending_fixed_value_ += prefix;
      return true;
    }
    if (!maybe_add_part_from_pending_fixed_value()) return false;
    if (!name_token && !regexp_or_wildcard_token) {
      // A "{foo}?" grouping: its modifier keeps it a part of its own.
      if (prefix.empty()) return true;
      Part part;
      part.modifier = modifier;
      if (!encode(prefix, part.value)) return false;
      part_list_.push_back(std::move(part));
      return true;
    }
    // The regexp value is chosen here. With no token, ":name" gets the segment wildcard regexp. An
    // asterisk gets ".*". A regexp token keeps its own text.
    std::string regexp_value;
    if (!regexp_or_wildcard_token)
      regexp_value = segment_wildcard_regexp_;
    else if (regexp_or_wildcard_token->type == TokenType::asterisk)
      regexp_value = full_wildcard_regexp_value;
    else
      regexp_value = regexp_or_wildcard_token->value;
    Part part;
    part.type = PartType::regexp;
    part.modifier = modifier;
    // An explicit regexp equal to a wildcard's is that wildcard.
    if (regexp_value == segment_wildcard_regexp_) {
      part.type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == full_wildcard_regexp_value) {
      part.type = PartType::full_wildcard;
      regexp_value.clear();
    }
    part.value = std::move(regexp_value);
    if (name_token) {
      part.name = name_token->value;
    } else {
      // Unnamed groups are numbered 0, 1, 2… in the order they appear; named groups do not advance
      // the counter.
      part.name = std::to_string(next_numeric_name_++);
    }
    // This is a linear scan over earlier parts. Fixed-text parts carry an empty name.
    for (const Part& existing : part_list_) {
      if (existing.name == part.name) {
        error_ = fmt::format("the group name \"{}\" is used twice", part.name);
        return false;
      }
    }
    // The prefix and suffix go through the encoding callback. The regexp value is kept as written.
    if (!encode(prefix, part.prefix) || !encode(suffix, part.suffix)) return false;
    part_list_.push_back(std::move(part));
    return true;
  }

  Options options_;
  EncodingCallback encoding_callback_;
  std::string segment_wildcard_regexp_;
  std::vector<Token> tokens_;
  std::vector<Part> part_list_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
  std::string error_;
};

}  // namespace

// This works byte by byte: a backslash goes before each regexp syntax character and before '/', so
// "a.b/c" becomes "a\.b\/c". Bytes outside that set pass through unchanged.
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// This adds the pattern syntax characters' escapes, ':' included, so that fixed text such as "a:b"
// is not read back as a named group.
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// Hostname options give "[^\.]+?" and pathname options give "[^\/]+?". An empty delimiter gives
// "[^]+?".
std::string generate_segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string_view modifier_to_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::zero_or_more: return "*";
    case Modifier::optional: return "?";
    case Modifier::one_or_more: return "+";
    case Modifier::none: break;
  }
  return "";
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encoding_callback) {
  return PatternParser(options, encoding_callback).parse(input);
}

// "generate a pattern string"
std::string generate_pattern_string(const std::vector<Part>& part_list, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < part_list.size(); ++index) {
    const Part& part = part_list[index];
    const Part* previous_part = index > 0 ? &part_list[index - 1] : nullptr;
    const Part* next_part = index + 1 < part_list.size() ? &part_list[index + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
        continue;
      }
      // Braces make the modifier apply to the whole text rather than to its last character.
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_to_string(part.modifier);
      continue;
    }
    // A name beginning with a digit is taken as one of the parser's numbered names and is not
    // written out.
    const bool custom_name = !is_ascii_digit(part.name[0]);
    // Braces are needed for any suffix, and for any prefix other than options.prefix, because
    // parse accepts only that prefix bare.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // Without braces, ":id" followed by fixed text "x" would read back as the name "idx". A
    // following numbered group, written as "(...)" or "*", would read back as this name's regexp
    // or modifier.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard && part.modifier == Modifier::none &&
        next_part && next_part->prefix.empty() && next_part->suffix.empty()) {
      // Keep ":name" from running into the next part's text or numbered group.
      if (next_part->type == PartType::fixed_text)
        needs_grouping =
            !next_part->value.empty() && is_valid_name_code_point(first_code_point(next_part->value), false);
      else
        needs_grouping = is_ascii_digit(next_part->name[0]);
    }
    // If the previous fixed text ends in the prefix, as "/foo/" does with pathname options, then
    // ":id" written directly after it would take that "/" as its own prefix. Braces keep the "/"
    // in the fixed text.
    if (!needs_grouping && part.prefix.empty() && previous_part && previous_part->type == PartType::fixed_text &&
        !options.prefix.empty() && previous_part->value.ends_with(options.prefix))
      needs_grouping = true;
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += "(" + generate_segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // A bare "*" right after a group that has no modifier would read back as that group's
      // modifier. In that case, and for a named full wildcard, "(.*)" is written instead.
      if (!custom_name && (!previous_part || previous_part->type == PartType::fixed_text ||
                           previous_part->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(" + std::string(full_wildcard_regexp_value) + ")";
    }
    // A suffix such as "x" after ":id" would extend the name. The backslash makes its first
    // character an escaped character, as in "{:id\x}".
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_to_string(part.modifier);
  }
  return result;
}

}  // namespace base::url_pattern_internal
