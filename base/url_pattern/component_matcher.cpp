// "compile a component" and matching. A component's part list is one of a few shapes that a string
// comparison decides, or a small backtracking program over bytes. Bytes serve for code points: fixed
// texts are whole code points and delimiters are ASCII, so no match can split a code point differently
// than a code point match would. Whether a wildcard is lazy or greedy changes only captures, never the
// outcome of a whole match.
#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <utility>

#include "base/url_pattern/internal.hpp"

namespace base::url_pattern_internal {
namespace {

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

}  // namespace

Result<ComponentMatcher> ComponentMatcher::build(const std::vector<Part>& part_list, const Options& options) {
  ComponentMatcher matcher;
  for (const Part& part : part_list) {
    if (part.type != PartType::regexp) continue;
    // A custom regexp: the standard's regular expression, which must compile now.
    auto regex = compile_regular_expression(part_list, options);
    if (!regex) return std::unexpected(std::move(regex.error()));
    matcher.regex_ = std::move(*regex);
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

bool ComponentMatcher::matches(std::string_view value) const {
  switch (kind_) {
    case Kind::any: return true;
    case Kind::exact: return value == head_;
    case Kind::prefix_and_suffix:
      return value.size() >= head_.size() + tail_.size() && value.starts_with(head_) && value.ends_with(tail_);
    case Kind::program: return run_program(program_, value, delimiter_);
    case Kind::regex: return re2::RE2::FullMatch(value, *regex_);
  }
  return false;
}

// The shapes that need no program: fixed text only, or fixed text around one full wildcard.
bool ComponentMatcher::build_simple(const std::vector<Part>& part_list) {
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

// "compile a component"
Result<Component> compile_component(std::string_view component_name, std::string_view input,
                                    EncodingCallback encoding_callback, const Options& options) {
  auto fail = [&](const Error& cause) {
    return error(fmt::format("invalid {} pattern \"{}\": {}", component_name, input, cause.message));
  };
  auto part_list = parse_pattern_string(input, options, encoding_callback);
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

}  // namespace base::url_pattern_internal
