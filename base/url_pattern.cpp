// URL patterns after the WHATWG URL Pattern Standard. Each step carries the standard's name so that
// code and standard read side by side. Matching does not go through regular expressions: every
// component is compiled into a direct matcher over its part list, and only a component with a custom
// regexp group falls back to std::regex.
#include "base/url_pattern.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <regex>
#include <utility>
#include <vector>

namespace base {
namespace {

bool is_valid_name_code_point(char32_t code_point, bool first);  // beside its tables, at the end


char32_t first_code_point(std::string_view text) {
  std::size_t length = 0;
  return text.empty() ? 0 : decode_code_point(text, 0, length);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------------------------------
// Tokens and "tokenize". Positions are byte offsets into the UTF-8 input; the standard's code point
// indices map onto them one to one.

enum class TokenType {
  open, close, regexp, name, character, escaped_character, other_modifier, asterisk, end, invalid
};

struct Token {
  TokenType type = TokenType::invalid;
  std::size_t index = 0;
  std::string value;
};

enum class TokenizePolicy { strict, lenient };

class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const std::size_t length = input_.size();
    while (index_ < length) {
      seek_and_get_next_code_point(index_);
      if (code_point_ == '*') {
        add_token_with_default_position_and_length(TokenType::asterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        add_token_with_default_position_and_length(TokenType::other_modifier);
        continue;
      }
      if (code_point_ == '\\') {
        if (next_index_ == length) {  // the backslash is the last code point
          if (!process_tokenizing_error(next_index_, index_, "a '\\' at the end has nothing to escape")) break;
          continue;
        }
        const std::size_t escaped_index = next_index_;
        get_next_code_point();
        add_token_with_default_length(TokenType::escaped_character, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        add_token_with_default_position_and_length(TokenType::open);
        continue;
      }
      if (code_point_ == '}') {
        add_token_with_default_position_and_length(TokenType::close);
        continue;
      }
      if (code_point_ == ':') {
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next_code_point(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        if (name_position <= name_start) {
          if (!process_tokenizing_error(name_start, index_, "a ':' must be followed by a group name")) break;
          continue;
        }
        add_token_with_default_length(TokenType::name, name_position, name_start);
        continue;
      }
      if (code_point_ == '(') {
        if (!tokenize_regexp()) break;
        continue;
      }
      add_token_with_default_position_and_length(TokenType::character);
    }
    if (!error_.empty()) return base::error(std::move(error_));
    add_token_with_default_length(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  // The '(' branch of "tokenize". False when a strict tokenizer failed.
  bool tokenize_regexp() {
    const std::size_t length = input_.size();
    int depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    const char* failure = nullptr;
    while (regexp_position < length) {
      seek_and_get_next_code_point(regexp_position);
      if (code_point_ >= 0x80) {
        failure = "a regexp group may hold ASCII characters only";
        break;
      }
      if (regexp_position == regexp_start && code_point_ == '?') {
        failure = "a regexp group may not start with '?'";
        break;
      }
      if (code_point_ == '\\') {
        if (regexp_position == length - 1) {
          failure = "a regexp group ends in a lone '\\'";
          break;
        }
        get_next_code_point();
        if (code_point_ >= 0x80) {
          failure = "a regexp group may hold ASCII characters only";
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        if (--depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        if (regexp_position == length - 1) {
          failure = "a regexp group is not closed";
          break;
        }
        const std::size_t temporary_position = next_index_;
        get_next_code_point();
        if (code_point_ != '?') {
          failure = "a nested group inside a regexp group must be non-capturing, as \"(?:\"";
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (failure) return process_tokenizing_error(regexp_start, index_, failure);
    if (depth != 0) return process_tokenizing_error(regexp_start, index_, "a regexp group is not closed");
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) return process_tokenizing_error(regexp_start, index_, "a regexp group is empty");
    add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
    return true;
  }

  void get_next_code_point() {
    std::size_t length = 0;
    code_point_ = decode_code_point(input_, next_index_, length);
    next_index_ += length;
  }

  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }

  void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back({type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }

  void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }

  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }

  // "process a tokenizing error": strict tokenizing fails, lenient keeps an invalid-char token.
  bool process_tokenizing_error(std::size_t next_position, std::size_t value_position, std::string_view reason) {
    if (policy_ == TokenizePolicy::strict) {
      error_ = fmt::format("{} (at offset {})", reason, index_);
      return false;
    }
    add_token_with_default_length(TokenType::invalid, next_position, value_position);
    return true;
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string error_;
};

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// ---------------------------------------------------------------------------------------------------
// Parts, options and "parse a pattern string".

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

constexpr Options default_options{"", ""};
constexpr Options hostname_options{".", ""};
constexpr Options pathname_options{"/", "/"};

using EncodingCallback = Result<std::string> (*)(std::string_view);

constexpr std::string_view full_wildcard_regexp_value = ".*";

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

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

class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encoding_callback)
      : options_(options),
        encoding_callback_(encoding_callback),
        segment_wildcard_regexp_(generate_segment_wildcard_regexp(options)) {}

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
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        if (!maybe_add_part_from_pending_fixed_value()) return fail();
        const Token* modifier_token = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token)) return fail();
        continue;
      }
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
      if (!maybe_add_part_from_pending_fixed_value()) return fail();
      if (!consume_required(TokenType::end)) return fail();
    }
    return std::move(part_list_);
  }

 private:
  std::unexpected<Error> fail() { return std::unexpected(Error{std::move(error_)}); }

  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }

  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::other_modifier);
    return token ? token : try_consume(TokenType::asterisk);
  }

  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    if (!name_token && !token) token = try_consume(TokenType::asterisk);
    return token;
  }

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

  bool encode(std::string_view value, std::string& encoded) {
    auto result = encoding_callback_(value);
    if (!result) {
      error_ = std::move(result.error().message);
      return false;
    }
    encoded = std::move(*result);
    return true;
  }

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
      part.name = std::to_string(next_numeric_name_++);
    }
    for (const Part& existing : part_list_) {
      if (existing.name == part.name) {
        error_ = fmt::format("the group name \"{}\" is used twice", part.name);
        return false;
      }
    }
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

// ---------------------------------------------------------------------------------------------------
// "generate a regular expression and name list" (names are not needed: only the test is offered).

std::string generate_regular_expression(const std::vector<Part>& part_list, const Options& options) {
  std::string result = "^";
  for (const Part& part : part_list) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_to_string(part.modifier);
      }
      continue;
    }
    std::string regexp_value = part.value;
    if (part.type == PartType::segment_wildcard)
      regexp_value = generate_segment_wildcard_regexp(options);
    else if (part.type == PartType::full_wildcard)
      regexp_value = full_wildcard_regexp_value;
    const std::string modifier(modifier_to_string(part.modifier));
    const bool repeating = part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating)
        result += "(" + regexp_value + ")" + modifier;
      else
        result += "((?:" + regexp_value + ")" + modifier + ")";
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeating) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + modifier;
      continue;
    }
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
              suffix + ")";
    if (part.modifier == Modifier::zero_or_more) result += "?";
  }
  result += "$";
  return result;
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
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_to_string(part.modifier);
      continue;
    }
    const bool custom_name = !is_ascii_digit(part.name[0]);
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard && part.modifier == Modifier::none &&
        next_part && next_part->prefix.empty() && next_part->suffix.empty()) {
      // Keep ":name" from running into the next part's text or numbered group.
      if (next_part->type == PartType::fixed_text)
        needs_grouping =
            !next_part->value.empty() && is_valid_name_code_point(first_code_point(next_part->value), false);
      else
        needs_grouping = is_ascii_digit(next_part->name[0]);
    }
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
      if (!custom_name && (!previous_part || previous_part->type == PartType::fixed_text ||
                           previous_part->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(" + std::string(full_wildcard_regexp_value) + ")";
    }
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_to_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Matching. A component's part list is one of a few shapes that a string comparison decides, or a small
// backtracking program over bytes. Bytes serve for code points: fixed texts are whole code points and
// delimiters are ASCII, so no match can split a code point differently than a code point match would.
// Whether a wildcard is lazy or greedy changes only captures, never the outcome of a whole match.

struct Instruction {
  enum class Op : std::uint8_t { literal, any_byte, non_delimiter_byte, split, jump, match } op;
  std::uint32_t x = 0;  // split: first choice; jump: target
  std::uint32_t y = 0;  // split: second choice
  std::string text;     // literal
};

class ProgramBuilder {
 public:
  explicit ProgramBuilder(char delimiter) : delimiter_(delimiter) {}

  void literal(std::string_view text) {
    if (!text.empty()) program_.push_back({Instruction::Op::literal, 0, 0, std::string(text)});
  }

  // A wildcard's text: ".*" for a full wildcard, "X+" for a segment wildcard, or "X*" where `may_be_empty`.
  // One or many full wildcards are still ".*", and one or many segment wildcards "X+" (or "X*"), so
  // this covers the repeated forms without prefix and suffix too.
  void wildcard(PartType type, bool may_be_empty) {
    const bool full = type == PartType::full_wildcard;
    const auto op = (!full && delimiter_) ? Instruction::Op::non_delimiter_byte : Instruction::Op::any_byte;
    const int least = (full || may_be_empty) ? 0 : 1;
    // Choices in the generated expression's order, greedy for ".*" and lazy for a segment ("+?"); the
    // outcome of a whole match does not depend on it.
    const auto start = position();
    if (least == 1) {
      program_.push_back({op});
      program_.push_back({Instruction::Op::split, start + 2, start});
    } else {
      const auto body = start + 1, exit = start + 3;
      program_.push_back({Instruction::Op::split, full ? body : exit, full ? exit : body});
      program_.push_back({op});
      program_.push_back({Instruction::Op::jump, start});
    }
  }

  template <class Body>
  void optional(Body body) {
    const auto split = position();
    program_.push_back({Instruction::Op::split, split + 1, 0});
    body();
    program_[split].y = position();
  }

  template <class Body>
  void zero_or_more(Body body) {
    const auto split = position();
    program_.push_back({Instruction::Op::split, split + 1, 0});
    body();
    program_.push_back({Instruction::Op::jump, split});
    program_[split].y = position();
  }

  void part(const Part& part) {
    if (part.type == PartType::fixed_text) {
      auto text = [&] { literal(part.value); };
      switch (part.modifier) {
        case Modifier::none: text(); break;
        case Modifier::optional: optional(text); break;
        case Modifier::zero_or_more: zero_or_more(text); break;
        case Modifier::one_or_more:
          text();
          zero_or_more(text);
          break;
      }
      return;
    }
    const bool repeating = part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
    if (part.prefix.empty() && part.suffix.empty()) {
      // (X), (X)?, ((?:X)*), ((?:X)+)
      if (part.modifier == Modifier::optional)
        optional([&] { wildcard(part.type, false); });
      else
        wildcard(part.type, part.modifier == Modifier::zero_or_more);
      return;
    }
    if (!repeating) {
      // (?:<prefix>(X)<suffix>) with its modifier
      auto body = [&] {
        literal(part.prefix);
        wildcard(part.type, false);
        literal(part.suffix);
      };
      if (part.modifier == Modifier::optional)
        optional(body);
      else
        body();
      return;
    }
    // (?:<prefix>((?:X)(?:<suffix><prefix>(?:X))*)<suffix>), optional for zero-or-more
    auto body = [&] {
      literal(part.prefix);
      wildcard(part.type, false);
      zero_or_more([&] {
        literal(part.suffix);
        literal(part.prefix);
        wildcard(part.type, false);
      });
      literal(part.suffix);
    };
    if (part.modifier == Modifier::zero_or_more)
      optional(body);
    else
      body();
  }

  std::vector<Instruction> finish() {
    program_.push_back({Instruction::Op::match});
    return std::move(program_);
  }

 private:
  std::uint32_t position() const { return static_cast<std::uint32_t>(program_.size()); }

  char delimiter_;
  std::vector<Instruction> program_;
};

// Backtracking over (instruction, position) states, each visited at most once: linear in the
// program's size times the text's length.
bool run_program(const std::vector<Instruction>& program, std::string_view text, char delimiter) {
  const std::size_t width = text.size() + 1;
  const std::size_t cells = program.size() * width;
  std::array<std::uint64_t, 32> small_visited{};
  std::vector<std::uint64_t> large_visited;
  std::uint64_t* visited = small_visited.data();
  if (cells > small_visited.size() * 64) {
    large_visited.assign((cells + 63) / 64, 0);
    visited = large_visited.data();
  }
  // Choices still to try; they stay on the stack for the short texts of URL components.
  using Choice = std::pair<std::uint32_t, std::size_t>;
  std::array<Choice, 64> small_pending;
  std::vector<Choice> large_pending;
  std::size_t pending = 0;
  auto push = [&](std::uint32_t pc, std::size_t position) {
    if (pending < small_pending.size())
      small_pending[pending] = {pc, position};
    else
      large_pending.emplace_back(pc, position);
    ++pending;
  };
  push(0, 0);
  while (pending > 0) {
    --pending;
    auto [pc, position] = pending < small_pending.size() ? small_pending[pending] : large_pending.back();
    if (pending >= small_pending.size()) large_pending.pop_back();
    while (true) {
      const std::size_t cell = pc * width + position;
      if (visited[cell / 64] & (std::uint64_t{1} << (cell % 64))) break;
      visited[cell / 64] |= std::uint64_t{1} << (cell % 64);
      const Instruction& instruction = program[pc];
      bool advance = false;
      switch (instruction.op) {
        case Instruction::Op::literal:
          if (text.substr(position).starts_with(instruction.text)) {
            position += instruction.text.size();
            ++pc;
            advance = true;
          }
          break;
        case Instruction::Op::any_byte:
          if (position < text.size()) {
            ++position;
            ++pc;
            advance = true;
          }
          break;
        case Instruction::Op::non_delimiter_byte:
          if (position < text.size() && text[position] != delimiter) {
            ++position;
            ++pc;
            advance = true;
          }
          break;
        case Instruction::Op::split:
          push(instruction.y, position);
          pc = instruction.x;
          advance = true;
          break;
        case Instruction::Op::jump:
          pc = instruction.x;
          advance = true;
          break;
        case Instruction::Op::match:
          if (position == text.size()) return true;
          break;
      }
      if (!advance) break;
    }
  }
  return false;
}

class ComponentMatcher {
 public:
  static Result<ComponentMatcher> build(const std::vector<Part>& part_list, const Options& options) {
    ComponentMatcher matcher;
    for (const Part& part : part_list) {
      if (part.type != PartType::regexp) continue;
      // A custom regexp: the standard's regular expression, which must compile now.
      const std::string source = generate_regular_expression(part_list, options);
      try {
        matcher.regex_ = std::regex(source, std::regex::ECMAScript | std::regex::optimize);
      } catch (const std::regex_error& failure) {
        return error(fmt::format("the regular expression \"{}\" is invalid ({})", source, failure.what()));
      }
      matcher.kind_ = Kind::regex;
      return matcher;
    }
    if (matcher.build_simple(part_list)) return matcher;
    ProgramBuilder builder(options.delimiter.empty() ? '\0' : options.delimiter[0]);
    for (const Part& part : part_list) builder.part(part);
    matcher.program_ = builder.finish();
    matcher.delimiter_ = options.delimiter.empty() ? '\0' : options.delimiter[0];
    matcher.kind_ = Kind::program;
    return matcher;
  }

  bool matches_anything() const { return kind_ == Kind::any; }

  bool matches(std::string_view value) const {
    switch (kind_) {
      case Kind::any: return true;
      case Kind::exact: return value == head_;
      case Kind::prefix_and_suffix:
        return value.size() >= head_.size() + tail_.size() && value.starts_with(head_) && value.ends_with(tail_);
      case Kind::program: return run_program(program_, value, delimiter_);
      case Kind::regex:
        try {
          return std::regex_match(value.begin(), value.end(), regex_);
        } catch (const std::regex_error&) {
          return false;  // too complex to decide: no match
        }
    }
    return false;
  }

 private:
  enum class Kind { any, exact, prefix_and_suffix, program, regex };

  // The shapes that need no program: fixed text only, or fixed text around one full wildcard.
  bool build_simple(const std::vector<Part>& part_list) {
    std::string head, tail;
    bool wildcard_seen = false;
    for (const Part& part : part_list) {
      if (part.type == PartType::fixed_text) {
        if (part.modifier != Modifier::none) return false;
        (wildcard_seen ? tail : head) += part.value;
        continue;
      }
      if (part.type != PartType::full_wildcard || wildcard_seen) return false;
      // A full wildcard with any modifier matches any text: ".*", "(.*)?", "((?:.*)*)" alike.
      if (part.modifier != Modifier::none && !(part.prefix.empty() && part.suffix.empty())) return false;
      wildcard_seen = true;
      head += part.prefix;
      tail = part.suffix;
    }
    if (!wildcard_seen) {
      kind_ = Kind::exact;
    } else if (head.empty() && tail.empty()) {
      kind_ = Kind::any;
    } else {
      kind_ = Kind::prefix_and_suffix;
    }
    head_ = std::move(head);
    tail_ = std::move(tail);
    return true;
  }

  Kind kind_ = Kind::any;
  std::string head_, tail_;
  std::vector<Instruction> program_;
  char delimiter_ = '\0';
  std::regex regex_;
};

// ---------------------------------------------------------------------------------------------------
// Canonicalization: the encoding callbacks run the URL parser through base::Url, as the standard does.

// A URL's query and fragment, "" when null, as matching and the encoding callbacks read them.
std::string query_of(const Url& url) {
  std::string search = url.search();
  return search.empty() ? search : search.substr(1);
}

std::string fragment_of(const Url& url) {
  std::string hash = url.hash();
  return hash.empty() ? hash : hash.substr(1);
}

constexpr std::string_view dummy_input = "https://dummy.invalid/";

// "create a dummy URL"
Result<Url> create_dummy_url() {
  static const std::optional<Url> dummy = Url::parse(dummy_input);
  if (!dummy) return error(fmt::format("the URL parser rejects the dummy URL \"{}\"", dummy_input));
  return *dummy;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = Url::parse(fmt::format("{}://dummy.invalid/", value));
  if (!url) return error(fmt::format("\"{}\" is not a valid protocol", value));
  return std::string(url->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_username(value);
  return dummy->username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_password(value);
  return dummy->password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  if (!dummy->parse_with_state_override(value, Url::StateOverride::hostname))
    return error(fmt::format("\"{}\" is not a valid hostname", value));
  return dummy->hostname();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':')
      return error(fmt::format("\"{}\" is not a valid IPv6 hostname", value));
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

// Without a protocol the dummy URL's scheme is the empty one: no default port to drop. Only the
// scheme matters to the port state, so a new URL record serves.
Result<std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  if (!dummy.parse_with_state_override(value, Url::StateOverride::port))
    return error(fmt::format("\"{}\" is not a valid port", value));
  return dummy.port();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A leading "/-" keeps the parser from prepending a slash, or collapsing a leading dot, in a piece
  // that is not at the start of the path.
  const bool leading_slash = value.front() == '/';
  const std::string modified_value = leading_slash ? std::string(value) : fmt::format("/-{}", value);
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // The pathname setter empties the path and parses with the path start state as state override.
  dummy->set_pathname(modified_value);
  std::string result = dummy->pathname();
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // The path becomes the empty opaque path, to which the opaque path state appends.
  if (!dummy->parse_with_state_override(value, Url::StateOverride::opaque_path))
    return error(fmt::format("\"{}\" is not a valid opaque pathname", value));
  return dummy->pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->parse_with_state_override(value, Url::StateOverride::query);
  return query_of(*dummy);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = create_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->parse_with_state_override(value, Url::StateOverride::fragment);
  return fragment_of(*dummy);
}

// ---------------------------------------------------------------------------------------------------
// Components.

struct Component {
  std::string pattern_string;
  ComponentMatcher matcher;
};

// "compile a component"
Result<Component> compile_component(std::string_view component_name, std::string_view input,
                                    EncodingCallback encoding_callback, const Options& options) {
  auto fail = [&](const Error& cause) {
    return error(fmt::format("invalid {} pattern \"{}\": {}", component_name, input, cause.message));
  };
  auto part_list = PatternParser(options, encoding_callback).parse(input);
  if (!part_list) return fail(part_list.error());
  auto matcher = ComponentMatcher::build(*part_list, options);
  if (!matcher) return fail(matcher.error());
  return Component{generate_pattern_string(*part_list, options), std::move(*matcher)};
}

constexpr std::array<std::string_view, 6> special_schemes = {"ftp", "file", "http", "https", "ws", "wss"};

// "protocol component matches a special scheme"
bool protocol_component_matches_special_scheme(const Component& protocol) {
  for (std::string_view scheme : special_schemes)
    if (protocol.matcher.matches(scheme)) return true;
  return false;
}

// "hostname pattern is an IPv6 address"
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// ---------------------------------------------------------------------------------------------------
// "process a URLPatternInit", for the type "pattern" (the only one: inputs to match are URLs).

bool is_absolute_pathname(std::string_view input) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<UrlPattern::Init> process_init(const UrlPattern::Init& init) {
  UrlPattern::Init result;
  std::optional<Url> base_url;
  if (init.base_url) {
    // A component of the init at least as specific as one of the base URL stops inheritance from there on.
    base_url = Url::parse(*init.base_url);
    if (!base_url) return error(fmt::format("invalid base URL \"{}\"", *init.base_url));
    if (!init.protocol) result.protocol = escape_pattern_string(base_url->scheme());
    if (!init.protocol && !init.hostname) result.hostname = escape_pattern_string(base_url->hostname());
    if (!init.protocol && !init.hostname && !init.port) result.port = base_url->port();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = escape_pattern_string(base_url->pathname());
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
      result.search = escape_pattern_string(query_of(*base_url));
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
      result.hash = escape_pattern_string(fragment_of(*base_url));
  }
  if (init.protocol) {
    std::string_view protocol = *init.protocol;
    if (protocol.ends_with(':')) protocol.remove_suffix(1);
    result.protocol = std::string(protocol);
  }
  if (init.username) result.username = init.username;
  if (init.password) result.password = init.password;
  if (init.hostname) result.hostname = init.hostname;
  if (init.port) result.port = init.port;
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname)) {
      // Relative to the base URL's directory.
      const std::string base_path = escape_pattern_string(base_url->pathname());
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    result.pathname = std::move(pathname);
  }
  if (init.search) {
    std::string_view search = *init.search;
    if (search.starts_with('?')) search.remove_prefix(1);
    result.search = std::string(search);
  }
  if (init.hash) {
    std::string_view hash = *init.hash;
    if (hash.starts_with('#')) hash.remove_prefix(1);
    result.hash = std::string(hash);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------
// "parse a constructor string"

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> token_list)
      : input_(input), token_list_(std::move(token_list)) {}

  Result<UrlPattern::Init> parse() {
    while (token_index_ < token_list_.size()) {
      // The increment is 1 unless a step below set it to 0.
      token_increment_ = 1;
      if (token_list_[token_index_].type == TokenType::end) {
        if (state_ == State::init) {
          // No protocol: a relative pattern, starting with a pathname, a search or a hash.
          rewind();
          if (is_hash_prefix())
            change_state(State::hash, 1);
          else if (is_search_prefix())
            change_state(State::search, 1);
          else
            change_state(State::pathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::authority) {
          // No '@': no username or password.
          rewind_and_set_state(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::done, 0);
        break;
      }
      if (is_group_open()) {
        // No component boundary lies inside "{ ... }".
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
          break;
        case State::protocol:
          if (is_protocol_suffix()) {
            if (auto computed = compute_protocol_matches_special_scheme_flag(); !computed)
              return std::unexpected(computed.error());
            State next_state = State::pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::authority:
          if (is_identity_terminator())
            rewind_and_set_state(State::username);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
            rewind_and_set_state(State::hostname);
          break;
        case State::username:
          if (is_password_prefix())
            change_state(State::password, 1);
          else if (is_identity_terminator())
            change_state(State::hostname, 1);
          break;
        case State::password:
          if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::hostname:
          if (is_ipv6_open())
            ++hostname_ipv6_bracket_depth_;
          else if (is_ipv6_close())
            --hostname_ipv6_bracket_depth_;
          else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0)
            change_state(State::port, 1);
          else if (is_pathname_start())
            change_state(State::pathname, 0);
          else if (is_search_prefix())
            change_state(State::search, 1);
          else if (is_hash_prefix())
            change_state(State::hash, 1);
          break;
        case State::port:
          if (is_pathname_start())
            change_state(State::pathname, 0);
          else if (is_search_prefix())
            change_state(State::search, 1);
          else if (is_hash_prefix())
            change_state(State::hash, 1);
          break;
        case State::pathname:
          if (is_search_prefix())
            change_state(State::search, 1);
          else if (is_hash_prefix())
            change_state(State::hash, 1);
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port; "*" has to be explicit.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

  std::optional<std::string>* component_of(State state) {
    switch (state) {
      case State::protocol: return &result_.protocol;
      case State::username: return &result_.username;
      case State::password: return &result_.password;
      case State::hostname: return &result_.hostname;
      case State::port: return &result_.port;
      case State::pathname: return &result_.pathname;
      case State::search: return &result_.search;
      case State::hash: return &result_.hash;
      default: return nullptr;
    }
  }

  static bool is_one_of(State state, std::initializer_list<State> states) {
    for (State s : states)
      if (s == state) return true;
    return false;
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* component = component_of(state_)) *component = make_component_string();
    if (state_ != State::init && new_state != State::done) {
      using enum State;
      // Skipping past a component leaves it empty ("/" for a special scheme's path), not a wildcard.
      if (is_one_of(state_, {protocol, authority, username, password}) &&
          is_one_of(new_state, {port, pathname, search, hash}) && !result_.hostname)
        result_.hostname = "";
      if (is_one_of(state_, {protocol, authority, username, password, hostname, port}) &&
          is_one_of(new_state, {search, hash}) && !result_.pathname)
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      if (is_one_of(state_, {protocol, authority, username, password, hostname, port, pathname}) &&
          new_state == hash && !result_.search)
        result_.search = "";
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& get_safe_token(std::size_t index) const {
    if (index < token_list_.size()) return token_list_[index];
    return token_list_.back();  // the end token
  }

  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = get_safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_character ||
           token.type == TokenType::invalid;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }
  bool is_group_open() const { return token_list_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return token_list_[token_index_].type == TokenType::close; }

  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (token_list_[token_index_].value != "?") return false;
    // A '?' modifier after a group is not a search prefix.
    if (token_index_ == 0) return true;
    const TokenType previous = get_safe_token(token_index_ - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
           previous != TokenType::asterisk;
  }

  std::string make_component_string() const {
    const Token& token = token_list_[token_index_];
    const std::size_t start = get_safe_token(component_start_).index;
    return std::string(input_.substr(start, token.index - start));
  }

  Result<void> compute_protocol_matches_special_scheme_flag() {
    auto protocol = compile_component("protocol", make_component_string(), canonicalize_protocol, default_options);
    if (!protocol) return std::unexpected(protocol.error());
    if (protocol_component_matches_special_scheme(*protocol)) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::string_view input_;
  std::vector<Token> token_list_;
  UrlPattern::Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  int hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

struct UrlPattern::Compiled {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

UrlPattern::UrlPattern(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPattern::Init> UrlPattern::parse_constructor_string(std::string_view constructor_string,
                                                              std::optional<std::string_view> base_url) {
  auto token_list = tokenize(constructor_string, TokenizePolicy::lenient);
  if (!token_list) return std::unexpected(token_list.error());  // lenient tokenizing cannot fail
  auto init = ConstructorStringParser(constructor_string, std::move(*token_list)).parse();
  if (!init) return init;
  // As the standard's "create" does for a string: a relative pattern needs a base URL.
  if (!base_url && !init->protocol)
    return error(fmt::format("the pattern \"{}\" is relative but no base URL was given", constructor_string));
  if (base_url) init->base_url = std::string(*base_url);
  return init;
}

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string, std::optional<std::string_view> base_url) {
  auto init = parse_constructor_string(constructor_string, base_url);
  if (!init) return std::unexpected(init.error());
  return compile(*init);
}

// "create"
Result<UrlPattern> UrlPattern::compile(const Init& init) {
  auto processed = process_init(init);
  if (!processed) return std::unexpected(processed.error());
  Init& p = *processed;
  for (auto* component :
       {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
    if (!*component) *component = "*";
  if (is_special_scheme(*p.protocol)) {
    if (auto port = default_port(*p.protocol); port && *p.port == std::to_string(*port)) p.port = "";
  }

  auto compiled = std::make_unique<Compiled>();
  std::optional<Error> failure;
  // Compiles one component in the standard's order; after a failure nothing more is compiled.
  auto compile_into = [&](Component& target, std::string_view name, const std::string& input,
                          EncodingCallback callback, const Options& options) {
    if (failure) return;
    auto component = compile_component(name, input, callback, options);
    if (component)
      target = std::move(*component);
    else
      failure = std::move(component.error());
  };
  compile_into(compiled->protocol, "protocol", *p.protocol, canonicalize_protocol, default_options);
  compile_into(compiled->username, "username", *p.username, canonicalize_username, default_options);
  compile_into(compiled->password, "password", *p.password, canonicalize_password, default_options);
  compile_into(compiled->hostname, "hostname", *p.hostname,
               hostname_pattern_is_ipv6_address(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
               hostname_options);
  compile_into(compiled->port, "port", *p.port, canonicalize_port, default_options);
  if (!failure && protocol_component_matches_special_scheme(compiled->protocol))
    compile_into(compiled->pathname, "pathname", *p.pathname, canonicalize_pathname, pathname_options);
  else
    compile_into(compiled->pathname, "pathname", *p.pathname, canonicalize_opaque_pathname, default_options);
  compile_into(compiled->search, "search", *p.search, canonicalize_search, default_options);
  compile_into(compiled->hash, "hash", *p.hash, canonicalize_hash, default_options);
  if (failure) return std::unexpected(std::move(*failure));
  return UrlPattern(std::move(compiled));
}

// "match", for a URL: its components are compared as they are; a "*" component costs nothing.
bool UrlPattern::test(const Url& url) const {
  const Compiled& c = *compiled_;
  auto check = [](const Component& component, auto&& value) {
    return component.matcher.matches_anything() || component.matcher.matches(value());
  };
  return check(c.protocol, [&] { return url.scheme(); }) && check(c.username, [&] { return url.username(); }) &&
         check(c.password, [&] { return url.password(); }) && check(c.hostname, [&] { return url.hostname(); }) &&
         check(c.port, [&] { return url.port(); }) && check(c.pathname, [&] { return url.pathname(); }) &&
         check(c.search, [&] { return query_of(url); }) && check(c.hash, [&] { return fragment_of(url); });
}

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
  std::optional<Url> parsed;
  if (base_url) {
    auto base = Url::parse(*base_url);
    if (!base) return false;
    parsed = Url::parse(url, &*base);
  } else {
    parsed = Url::parse(url);
  }
  return parsed && test(*parsed);
}

const std::string& UrlPattern::component_pattern(std::string_view component) const {
  static const std::string unknown;
  const Compiled& c = *compiled_;
  if (component == "protocol") return c.protocol.pattern_string;
  if (component == "username") return c.username.pattern_string;
  if (component == "password") return c.password.pattern_string;
  if (component == "hostname") return c.hostname.pattern_string;
  if (component == "port") return c.port.pattern_string;
  if (component == "pathname") return c.pathname.pattern_string;
  if (component == "search") return c.search.pattern_string;
  if (component == "hash") return c.hash.pattern_string;
  return unknown;
}

// ---------------------------------------------------------------------------------------------------
// "is a valid name code point": ECMAScript's IdentifierStart and IdentifierPart. Beyond ASCII these are
// Unicode's ID_Start and ID_Continue; the tables hold them (Unicode 14, as XID_Start and XID_Continue,
// ranges joined across unassigned code points).

namespace {

struct CodePointRange {
  char32_t first, last;
};

constexpr CodePointRange identifier_start_ranges[] = {
    {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x2C1}, {0x2C6, 0x2D1},
    {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE}, {0x370, 0x374}, {0x376, 0x377}, {0x37B, 0x37D},
    {0x37F, 0x37F}, {0x386, 0x386}, {0x388, 0x3F5}, {0x3F7, 0x481}, {0x48A, 0x559}, {0x560, 0x588},
    {0x5D0, 0x5F2}, {0x620, 0x64A}, {0x66E, 0x66F}, {0x671, 0x6D3}, {0x6D5, 0x6D5}, {0x6E5, 0x6E6},
    {0x6EE, 0x6EF}, {0x6FA, 0x6FC}, {0x6FF, 0x6FF}, {0x710, 0x710}, {0x712, 0x72F}, {0x74D, 0x7A5},
    {0x7B1, 0x7B1}, {0x7CA, 0x7EA}, {0x7F4, 0x7F5}, {0x7FA, 0x7FA}, {0x800, 0x815}, {0x81A, 0x81A},
    {0x824, 0x824}, {0x828, 0x828}, {0x840, 0x858}, {0x860, 0x887}, {0x889, 0x88E}, {0x8A0, 0x8C9},
    {0x904, 0x939}, {0x93D, 0x93D}, {0x950, 0x950}, {0x958, 0x961}, {0x971, 0x980}, {0x985, 0x9B9},
    {0x9BD, 0x9BD}, {0x9CE, 0x9CE}, {0x9DC, 0x9E1}, {0x9F0, 0x9F1}, {0x9FC, 0x9FC}, {0xA05, 0xA39},
    {0xA59, 0xA5E}, {0xA72, 0xA74}, {0xA85, 0xAB9}, {0xABD, 0xABD}, {0xAD0, 0xAE1}, {0xAF9, 0xAF9},
    {0xB05, 0xB39}, {0xB3D, 0xB3D}, {0xB5C, 0xB61}, {0xB71, 0xB71}, {0xB83, 0xBB9}, {0xBD0, 0xBD0},
    {0xC05, 0xC39}, {0xC3D, 0xC3D}, {0xC58, 0xC61}, {0xC80, 0xC80}, {0xC85, 0xCB9}, {0xCBD, 0xCBD},
    {0xCDD, 0xCE1}, {0xCF1, 0xCF2}, {0xD04, 0xD3A}, {0xD3D, 0xD3D}, {0xD4E, 0xD4E}, {0xD54, 0xD56},
    {0xD5F, 0xD61}, {0xD7A, 0xD7F}, {0xD85, 0xDC6}, {0xE01, 0xE30}, {0xE32, 0xE32}, {0xE40, 0xE46},
    {0xE81, 0xEB0}, {0xEB2, 0xEB2}, {0xEBD, 0xEC6}, {0xEDC, 0xF00}, {0xF40, 0xF6C}, {0xF88, 0xF8C},
    {0x1000, 0x102A}, {0x103F, 0x103F}, {0x1050, 0x1055}, {0x105A, 0x105D}, {0x1061, 0x1061},
    {0x1065, 0x1066}, {0x106E, 0x1070}, {0x1075, 0x1081}, {0x108E, 0x108E}, {0x10A0, 0x10FA},
    {0x10FC, 0x135A}, {0x1380, 0x138F}, {0x13A0, 0x13FD}, {0x1401, 0x166C}, {0x166F, 0x167F},
    {0x1681, 0x169A}, {0x16A0, 0x16EA}, {0x16EE, 0x1711}, {0x171F, 0x1731}, {0x1740, 0x1751},
    {0x1760, 0x1770}, {0x1780, 0x17B3}, {0x17D7, 0x17D7}, {0x17DC, 0x17DC}, {0x1820, 0x18A8},
    {0x18AA, 0x191E}, {0x1950, 0x19C9}, {0x1A00, 0x1A16}, {0x1A20, 0x1A54}, {0x1AA7, 0x1AA7},
    {0x1B05, 0x1B33}, {0x1B45, 0x1B4C}, {0x1B83, 0x1BA0}, {0x1BAE, 0x1BAF}, {0x1BBA, 0x1BE5},
    {0x1C00, 0x1C23}, {0x1C4D, 0x1C4F}, {0x1C5A, 0x1C7D}, {0x1C80, 0x1CBF}, {0x1CE9, 0x1CEC},
    {0x1CEE, 0x1CF3}, {0x1CF5, 0x1CF6}, {0x1CFA, 0x1DBF}, {0x1E00, 0x1FBC}, {0x1FBE, 0x1FBE},
    {0x1FC2, 0x1FCC}, {0x1FD0, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FFC}, {0x2071, 0x2071},
    {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113},
    {0x2115, 0x2115}, {0x2118, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128},
    {0x212A, 0x2139}, {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2160, 0x2188},
    {0x2C00, 0x2CE4}, {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3}, {0x2D00, 0x2D6F}, {0x2D80, 0x2DDE},
    {0x3005, 0x3007}, {0x3021, 0x3029}, {0x3031, 0x3035}, {0x3038, 0x303C}, {0x3041, 0x3096},
    {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x318E}, {0x31A0, 0x31BF}, {0x31F0, 0x31FF},
    {0x3400, 0x4DBF}, {0x4E00, 0xA48C}, {0xA4D0, 0xA4FD}, {0xA500, 0xA60C}, {0xA610, 0xA61F},
    {0xA62A, 0xA66E}, {0xA67F, 0xA69D}, {0xA6A0, 0xA6EF}, {0xA717, 0xA71F}, {0xA722, 0xA788},
    {0xA78B, 0xA801}, {0xA803, 0xA805}, {0xA807, 0xA80A}, {0xA80C, 0xA822}, {0xA840, 0xA873},
    {0xA882, 0xA8B3}, {0xA8F2, 0xA8F7}, {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FE}, {0xA90A, 0xA925},
    {0xA930, 0xA946}, {0xA960, 0xA97C}, {0xA984, 0xA9B2}, {0xA9CF, 0xA9CF}, {0xA9E0, 0xA9E4},
    {0xA9E6, 0xA9EF}, {0xA9FA, 0xAA28}, {0xAA40, 0xAA42}, {0xAA44, 0xAA4B}, {0xAA60, 0xAA76},
    {0xAA7A, 0xAA7A}, {0xAA7E, 0xAAAF}, {0xAAB1, 0xAAB1}, {0xAAB5, 0xAAB6}, {0xAAB9, 0xAABD},
    {0xAAC0, 0xAAC0}, {0xAAC2, 0xAADD}, {0xAAE0, 0xAAEA}, {0xAAF2, 0xAAF4}, {0xAB01, 0xAB5A},
    {0xAB5C, 0xAB69}, {0xAB70, 0xABE2}, {0xAC00, 0xD7FB}, {0xF900, 0xFB1D}, {0xFB1F, 0xFB28},
    {0xFB2A, 0xFBB1}, {0xFBD3, 0xFC5D}, {0xFC64, 0xFD3D}, {0xFD50, 0xFDC7}, {0xFDF0, 0xFDF9},
    {0xFE71, 0xFE71}, {0xFE73, 0xFE73}, {0xFE77, 0xFE77}, {0xFE79, 0xFE79}, {0xFE7B, 0xFE7B},
    {0xFE7D, 0xFE7D}, {0xFE7F, 0xFEFC}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFF9D},
    {0xFFA0, 0xFFDC}, {0x10000, 0x100FA}, {0x10140, 0x10174}, {0x10280, 0x102D0}, {0x10300, 0x1031F},
    {0x1032D, 0x10375}, {0x10380, 0x1039D}, {0x103A0, 0x103CF}, {0x103D1, 0x1049D}, {0x104B0, 0x10563},
    {0x10570, 0x10855}, {0x10860, 0x10876}, {0x10880, 0x1089E}, {0x108E0, 0x108F5}, {0x10900, 0x10915},
    {0x10920, 0x10939}, {0x10980, 0x109B7}, {0x109BE, 0x109BF}, {0x10A00, 0x10A00}, {0x10A10, 0x10A35},
    {0x10A60, 0x10A7C}, {0x10A80, 0x10A9C}, {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE4}, {0x10B00, 0x10B35},
    {0x10B40, 0x10B55}, {0x10B60, 0x10B72}, {0x10B80, 0x10B91}, {0x10C00, 0x10CF2}, {0x10D00, 0x10D23},
    {0x10E80, 0x10EA9}, {0x10EB0, 0x10F1C}, {0x10F27, 0x10F45}, {0x10F70, 0x10F81}, {0x10FB0, 0x10FC4},
    {0x10FE0, 0x10FF6}, {0x11003, 0x11037}, {0x11071, 0x11072}, {0x11075, 0x11075}, {0x11083, 0x110AF},
    {0x110D0, 0x110E8}, {0x11103, 0x11126}, {0x11144, 0x11144}, {0x11147, 0x11172}, {0x11176, 0x11176},
    {0x11183, 0x111B2}, {0x111C1, 0x111C4}, {0x111DA, 0x111DA}, {0x111DC, 0x111DC}, {0x11200, 0x1122B},
    {0x11280, 0x112A8}, {0x112B0, 0x112DE}, {0x11305, 0x11339}, {0x1133D, 0x1133D}, {0x11350, 0x11350},
    {0x1135D, 0x11361}, {0x11400, 0x11434}, {0x11447, 0x1144A}, {0x1145F, 0x114AF}, {0x114C4, 0x114C5},
    {0x114C7, 0x114C7}, {0x11580, 0x115AE}, {0x115D8, 0x115DB}, {0x11600, 0x1162F}, {0x11644, 0x11644},
    {0x11680, 0x116AA}, {0x116B8, 0x116B8}, {0x11700, 0x1171A}, {0x11740, 0x1182B}, {0x118A0, 0x118DF},
    {0x118FF, 0x1192F}, {0x1193F, 0x1193F}, {0x11941, 0x11941}, {0x119A0, 0x119D0}, {0x119E1, 0x119E1},
    {0x119E3, 0x119E3}, {0x11A00, 0x11A00}, {0x11A0B, 0x11A32}, {0x11A3A, 0x11A3A}, {0x11A50, 0x11A50},
    {0x11A5C, 0x11A89}, {0x11A9D, 0x11A9D}, {0x11AB0, 0x11C2E}, {0x11C40, 0x11C40}, {0x11C72, 0x11C8F},
    {0x11D00, 0x11D30}, {0x11D46, 0x11D46}, {0x11D60, 0x11D89}, {0x11D98, 0x11D98}, {0x11EE0, 0x11EF2},
    {0x11FB0, 0x11FB0}, {0x12000, 0x1246E}, {0x12480, 0x12FF0}, {0x13000, 0x1342E}, {0x14400, 0x16A5E},
    {0x16A70, 0x16ABE}, {0x16AD0, 0x16AED}, {0x16B00, 0x16B2F}, {0x16B40, 0x16B43}, {0x16B63, 0x16E7F},
    {0x16F00, 0x16F4A}, {0x16F50, 0x16F50}, {0x16F93, 0x16FE1}, {0x16FE3, 0x16FE3}, {0x17000, 0x1BC99},
    {0x1D400, 0x1D6C0}, {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734},
    {0x1D736, 0x1D74E}, {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2},
    {0x1D7C4, 0x1D7CB}, {0x1DF00, 0x1DF1E}, {0x1E100, 0x1E12C}, {0x1E137, 0x1E13D}, {0x1E14E, 0x1E14E},
    {0x1E290, 0x1E2AD}, {0x1E2C0, 0x1E2EB}, {0x1E7E0, 0x1E8C4}, {0x1E900, 0x1E943}, {0x1E94B, 0x1E94B},
    {0x1EE00, 0x1EEBB}, {0x20000, 0x3134A},
};
constexpr CodePointRange identifier_part_extra_ranges[] = {
    {0xB7, 0xB7}, {0x300, 0x36F}, {0x387, 0x387}, {0x483, 0x487}, {0x591, 0x5BD}, {0x5BF, 0x5BF},
    {0x5C1, 0x5C2}, {0x5C4, 0x5C5}, {0x5C7, 0x5C7}, {0x610, 0x61A}, {0x64B, 0x669}, {0x670, 0x670},
    {0x6D6, 0x6DC}, {0x6DF, 0x6E8}, {0x6EA, 0x6F9}, {0x711, 0x7F3}, {0x7FD, 0x7FD}, {0x816, 0x82D},
    {0x859, 0x85B}, {0x898, 0x8E1}, {0x8E3, 0x963}, {0x966, 0x96F}, {0x981, 0x9EF}, {0x9FE, 0xA75},
    {0xA81, 0xAEF}, {0xAFA, 0xB6F}, {0xB82, 0xBEF}, {0xC00, 0xC6F}, {0xC81, 0xC83}, {0xCBC, 0xD4D},
    {0xD57, 0xD57}, {0xD62, 0xD6F}, {0xD81, 0xDF3}, {0xE31, 0xE3A}, {0xE47, 0xE4E}, {0xE50, 0xE59},
    {0xEB1, 0xED9}, {0xF18, 0xF19}, {0xF20, 0xF29}, {0xF35, 0xF35}, {0xF37, 0xF37}, {0xF39, 0xF39},
    {0xF3E, 0xF84}, {0xF86, 0xFBC}, {0xFC6, 0xFC6}, {0x102B, 0x1049}, {0x1056, 0x109D}, {0x135D, 0x135F},
    {0x1369, 0x1371}, {0x1712, 0x1734}, {0x1752, 0x17D3}, {0x17DD, 0x17E9}, {0x180B, 0x180D},
    {0x180F, 0x193B}, {0x1946, 0x19DA}, {0x1A17, 0x1A1B}, {0x1A55, 0x1A99}, {0x1AB0, 0x1ABD},
    {0x1ABF, 0x1B59}, {0x1B6B, 0x1B73}, {0x1B80, 0x1BF3}, {0x1C24, 0x1C37}, {0x1C40, 0x1C59},
    {0x1CD0, 0x1CD2}, {0x1CD4, 0x1DFF}, {0x203F, 0x2040}, {0x2054, 0x2054}, {0x20D0, 0x20DC},
    {0x20E1, 0x20E1}, {0x20E5, 0x20F0}, {0x2CEF, 0x2CF1}, {0x2D7F, 0x2DFF}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xA620, 0xA66F}, {0xA674, 0xA67D}, {0xA69E, 0xA6F1}, {0xA802, 0xA827},
    {0xA82C, 0xA82C}, {0xA880, 0xA8C5}, {0xA8D0, 0xA8F1}, {0xA8FF, 0xA92D}, {0xA947, 0xA953},
    {0xA980, 0xA9C0}, {0xA9D0, 0xA9D9}, {0xA9E5, 0xAA59}, {0xAA7B, 0xAAC1}, {0xAAEB, 0xAAEF},
    {0xAAF5, 0xAAF6}, {0xABE3, 0xABEA}, {0xABEC, 0xABF9}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFE33, 0xFE34}, {0xFE4D, 0xFE4F}, {0xFF10, 0xFF19}, {0xFF3F, 0xFF3F},
    {0xFF9E, 0xFF9F}, {0x101FD, 0x102E0}, {0x10376, 0x1037A}, {0x104A0, 0x104A9}, {0x10A01, 0x10A3F},
    {0x10AE5, 0x10AE6}, {0x10D24, 0x10D39}, {0x10EAB, 0x10EAC}, {0x10F46, 0x10F50}, {0x10F82, 0x10F85},
    {0x11000, 0x11046}, {0x11066, 0x110BA}, {0x110C2, 0x110C2}, {0x110F0, 0x1113F}, {0x11145, 0x11173},
    {0x11180, 0x111C0}, {0x111C9, 0x111CC}, {0x111CE, 0x111D9}, {0x1122C, 0x11237}, {0x1123E, 0x1123E},
    {0x112DF, 0x11446}, {0x11450, 0x11459}, {0x1145E, 0x114C3}, {0x114D0, 0x115C0}, {0x115DC, 0x11640},
    {0x11650, 0x11659}, {0x116AB, 0x116B7}, {0x116C0, 0x11739}, {0x1182C, 0x1183A}, {0x118E0, 0x118E9},
    {0x11930, 0x11943}, {0x11950, 0x119E0}, {0x119E4, 0x11A3E}, {0x11A47, 0x11A99}, {0x11C2F, 0x11C3F},
    {0x11C50, 0x11C59}, {0x11C92, 0x11EF6}, {0x16A60, 0x16A69}, {0x16AC0, 0x16AF4}, {0x16B30, 0x16B36},
    {0x16B50, 0x16B59}, {0x16F4F, 0x16F92}, {0x16FE4, 0x16FF1}, {0x1BC9D, 0x1BC9E}, {0x1CF00, 0x1CF46},
    {0x1D165, 0x1D169}, {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD},
    {0x1D242, 0x1D244}, {0x1D7CE, 0x1D7FF}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C}, {0x1DA75, 0x1DA75},
    {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1E149}, {0x1E2AE, 0x1E2F9}, {0x1E8D0, 0x1E959}, {0x1FBF0, 0x1FBF9},
    {0xE0100, 0xE01EF},
};

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t code_point) {
  std::size_t low = 0, high = N;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (ranges[middle].last < code_point)
      low = middle + 1;
    else if (ranges[middle].first > code_point)
      high = middle;
    else
      return true;
  }
  return false;
}

bool is_valid_name_code_point(char32_t code_point, bool first) {
  const bool ascii_letter = (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z');
  if (code_point < 0x80) {
    if (ascii_letter || code_point == '$' || code_point == '_') return true;
    return !first && code_point >= '0' && code_point <= '9';
  }
  if (in_ranges(identifier_start_ranges, code_point)) return true;
  if (first) return false;
  return code_point == 0x200C || code_point == 0x200D || in_ranges(identifier_part_extra_ranges, code_point);
}

}  // namespace

}  // namespace base
