// "generate a regular expression and name list" (names are not needed: only the test is offered), and
// the component's regular expression, which only a custom regexp group needs. The standard creates it
// with ECMAScript's RegExp and the "v" flag; it is matched here by RE2, in time linear in the text and
// without recursion. A regexp group is read as ECMAScript reads it and written out in RE2's syntax:
// what ECMAScript would reject is an error, and so is what RE2 cannot do (back-references,
// look-around) or what would mean something else there. The texts matched are URL components, which
// hold ASCII only (everything else is percent-encoded), so the engines' views of other code points
// never meet a text.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "base/ascii.hpp"
#include "base/url_pattern/internal.hpp"

namespace base::url_pattern_internal {
namespace {

// peek returns '\0' past the end of the input, and this never counts that as a member of the set.
bool is_one_of(char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; }

// Syntax characters and '/' may be identity-escaped anywhere. The reserved punctuators may be
// escaped only inside a class.
constexpr std::string_view syntax_characters = "^$\\.*+?()[]{}|";
constexpr std::string_view class_set_reserved_punctuators = "&-!#%,:;<=>@`~";

// ECMAScript's WhiteSpace and LineTerminator; RE2's \s holds only five of them.
constexpr std::string_view white_space_class_contents =
    "\\t\\n\\x{0B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";
// What "." matches without the "s" flag: anything but a LineTerminator.
constexpr std::string_view dot_class = "[^\\n\\r\\x{2028}\\x{2029}]";

// The General_Category values that ECMAScript and RE2 both know by these names.
constexpr std::string_view general_categories[] = {
    "L",  "Ll", "Lm", "Lo", "Lt", "Lu", "M",  "Mc", "Me", "Mn", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd",
    "Pe", "Pf", "Pi", "Po", "Ps", "S",  "Sc", "Sk", "Sm", "So", "Z",  "Zl", "Zp", "Zs", "Cc", "Cf", "Co"};

// ASCII letters and digits are copied as they are. Everything else becomes \x{HEX}, so RE2 reads
// it as a literal whatever it means in RE2's syntax. For example, '.' becomes "\x{2E}" and U+2028
// becomes "\x{2028}".
void append_code_point(char32_t c, std::string& output) {
  if (c < 0x80 && is_ascii_alphanumeric(static_cast<char>(c)))
    output.push_back(static_cast<char>(c));
  else
    output += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

// One regexp group's text, from ECMAScript's syntax (the "v" flag) to RE2's.
class RegexpTranslator {
 public:
  // `group_names` are those of the whole expression: a name may be given once.
  RegexpTranslator(std::string_view input, std::set<std::string, std::less<>>& group_names)
      : input_(input), group_names_(group_names) {}

  Result<std::string> run() {
    while (position_ < input_.size() && error_.empty()) term();
    if (!error_.empty()) return error(std::move(error_));
    return std::move(output_);
  }

 private:
  char peek(std::size_t ahead = 0) const {
    return position_ + ahead < input_.size() ? input_[position_ + ahead] : '\0';
  }
  bool at_end() const { return position_ >= input_.size(); }
  // This always returns false so that callers can write `return fail(...)`. Only the first message
  // is kept.
  bool fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }

  // Each call consumes one character and the construct it starts. '|', '(', '^', '$' and
  // quantifiers leave nothing to repeat. ')', classes, '.', escapes and literals can be repeated.
  void term() {
    const char c = input_[position_++];
    switch (c) {
      case '|':
        output_ += '|';
        can_repeat_ = false;
        return;
      case '(': group(); return;
      case ')':
        output_ += ')';
        can_repeat_ = true;
        return;
      case '*':
      case '+':
      case '?':
        repeat(std::string(1, c));
        return;
      case '{': repeat_count(); return;
      // With the "v" flag, ECMAScript rejects a lone '}' or ']', so both are errors here too.
      case '}': fail("a '}' that closes no repetition count must be escaped"); return;
      case ']': fail("a ']' that closes no class must be escaped"); return;
      case '[':
        character_class();
        can_repeat_ = true;
        return;
      case '.':
        // ECMAScript's "." also excludes \r, U+2028 and U+2029, so the explicit class is used
        // instead of RE2's ".".
        output_ += dot_class;
        can_repeat_ = true;
        return;
      case '^':
      case '$':
        output_ += c;
        can_repeat_ = false;
        return;
      case '\\': escape(); return;
      default:
        append_code_point(static_cast<unsigned char>(c), output_);
        can_repeat_ = true;
    }
  }

  // The tokenizer lets only "(?" groups into a regexp group.
  void group() {
    // The look-around prefixes are checked before "?<", so that "(?<=" and "(?<!" are never taken
    // for named groups.
    const std::string_view rest = input_.substr(position_);
    can_repeat_ = false;
    if (rest.starts_with("?:")) {
      position_ += 2;
      output_ += "(?:";
      return;
    }
    if (rest.starts_with("?=") || rest.starts_with("?!") || rest.starts_with("?<=") || rest.starts_with("?<!")) {
      fail("look-ahead and look-behind assertions are not supported");
      return;
    }
    if (rest.starts_with("?<")) {
      // A named group; nothing reads its capture, so it is a plain group.
      const std::size_t end = rest.find('>');
      // If '>' is missing, the name is empty and the validity check fails. For "?<id>\d+", the
      // name is "id" and position_ moves past "?<id>".
      const std::string_view name = rest.substr(2, end == std::string_view::npos ? 0 : end - 2);
      bool valid = !name.empty() && !is_ascii_digit(name[0]);
      for (char n : name)
        valid = valid && (is_ascii_alphanumeric(n) || n == '_' || n == '$');
      if (!valid) {
        fail("a named group needs a name of letters, digits, '_' and '$' between '<' and '>'");
        return;
      }
      // group_names_ is shared by every part of the expression, so a name repeated in another part
      // fails as well.
      if (!group_names_.emplace(name).second) {
        fail(fmt::format("the group name \"{}\" is used twice", name));
        return;
      }
      position_ += end + 1;
      output_ += "(?:";
      return;
    }
    fail("a group inside a regexp group must be \"(?:\" or a named group \"(?<name>\"");
  }

  void repeat(std::string quantifier) {
    if (!can_repeat_) {
      fail(fmt::format("'{}' has nothing to repeat", quantifier));
      return;
    }
    // A trailing '?' makes the quantifier lazy. Afterwards nothing can be repeated, so "a**" fails
    // just as it does in ECMAScript.
    if (peek() == '?') {
      quantifier += '?';
      ++position_;
    }
    output_ += quantifier;
    can_repeat_ = false;
  }

  // "{n}", "{n,}" or "{n,m}"; RE2 takes counts up to 1000.
  void repeat_count() {
    // start is the offset of '{', because term has already stepped past it. The quantifier text is
    // copied verbatim from there, for example "{2,5}".
    const std::size_t start = position_ - 1;
    auto number = [&](std::string_view& digits) {
      const std::size_t from = position_;
      while (peek() >= '0' && peek() <= '9') ++position_;
      digits = input_.substr(from, position_ - from);
    };
    std::string_view low, high;
    number(low);
    if (!low.empty() && peek() == ',') {
      ++position_;
      number(high);
    }
    // "{,5}", "{a}" and an unclosed "{2" all fail here, since an unescaped '{' is not allowed with
    // the "v" flag.
    if (low.empty() || peek() != '}') {
      fail("a '{' must start a repetition count such as {2}, {2,} or {2,5}, or be escaped");
      return;
    }
    ++position_;
    auto value = [](std::string_view digits) {
      // More than four digits counts as 10000. This keeps stoi from overflowing and still fails
      // the limit of 1000 below.
      return digits.size() > 4 ? 10000 : std::stoi(std::string(digits));
    };
    if (value(low) > 1000 || (!high.empty() && value(high) > 1000)) {
      fail("repetition counts above 1000 are not supported");
      return;
    }
    if (!high.empty() && value(high) < value(low)) {
      fail("a repetition count is out of order");
      return;
    }
    repeat(std::string(input_.substr(start, position_ - start)));
  }

  // An escape outside a class.
  void escape() {
    if (at_end()) {
      fail("a regexp group ends in a lone '\\'");
      return;
    }
    const char c = input_[position_];
    // Escapes can be repeated, except \b and \B. Those are assertions and pass through unchanged.
    can_repeat_ = true;
    if (c == 'b' || c == 'B') {
      ++position_;
      output_ += '\\';
      output_ += c;
      can_repeat_ = false;
      return;
    }
    std::string class_escape;
    if (character_class_escape(class_escape, false)) {
      output_ += class_escape;
      return;
    }
    // A failed \p or \S has already recorded an error. Any other escape that is not a class escape
    // falls through to character_escape.
    if (!error_.empty()) return;
    char32_t code_point = 0;
    if (character_escape(code_point, false)) append_code_point(code_point, output_);
  }

  // \d \D \w \W \s \S \p{...} \P{...}, as RE2 syntax; false (and no error) for any other escape.
  bool character_class_escape(std::string& output, bool in_class) {
    const char c = input_[position_];
    if (is_one_of(c, "dDwW")) {
      ++position_;
      output = {'\\', c};
      return true;
    }
    if (c == 's') {
      ++position_;
      output = in_class ? std::string(white_space_class_contents) : fmt::format("[{}]", white_space_class_contents);
      return true;
    }
    if (c == 'S') {
      ++position_;
      if (in_class) return fail("\\S inside a class is not supported");
      output = fmt::format("[^{}]", white_space_class_contents);
      return true;
    }
    if (c == 'p' || c == 'P') {
      ++position_;
      const std::size_t end = input_.find('}', position_);
      if (peek() != '{' || end == std::string_view::npos) return fail("\\p and \\P need a property in braces");
      std::string_view property = input_.substr(position_ + 1, end - position_ - 1);
      position_ = end + 1;
      // "\p{gc=Lu}" becomes "\p{Lu}" once checked against general_categories. "\p{sc=Greek}"
      // becomes "\p{Greek}", and RE2 validates the script name when it compiles the whole
      // expression.
      for (std::string_view prefix : {"General_Category=", "gc="})
        if (property.starts_with(prefix)) property.remove_prefix(prefix.size());
      bool known = std::find(std::begin(general_categories), std::end(general_categories), property) !=
                   std::end(general_categories);
      for (std::string_view prefix : {"Script=", "sc="})
        if (property.starts_with(prefix)) {
          property.remove_prefix(prefix.size());
          known = !property.empty();  // RE2 checks the script name
        }
      if (!known) return fail(fmt::format("the property \\{}{{{}}} is not supported", c, property));
      output = fmt::format("\\{}{{{}}}", c, property);
      return true;
    }
    return false;
  }

  // ECMAScript's CharacterEscape and IdentityEscape; `in_class` adds \b (backspace) and \-, \& and the like.
  bool character_escape(char32_t& code_point, bool in_class) {
    // position_ moves past the escape letter. For \c, the control code is the letter modulo 32, so
    // both 'J' (74) and 'j' (106) give 10.
    const char c = input_[position_++];
    switch (c) {
      case 'f': code_point = '\f'; return true;
      case 'n': code_point = '\n'; return true;
      case 'r': code_point = '\r'; return true;
      case 't': code_point = '\t'; return true;
      case 'v': code_point = '\v'; return true;
      case 'c': {
        const char letter = peek();
        if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
          return fail("\\c must be followed by a letter");
        ++position_;
        code_point = static_cast<char32_t>(letter % 32);
        return true;
      }
      case '0':
        if (peek() >= '0' && peek() <= '9') return fail("\\0 may not be followed by a digit");
        code_point = 0;
        return true;
      case 'x':
        if (!is_ascii_hex_digit(peek()) || !is_ascii_hex_digit(peek(1)))
          return fail("\\x must be followed by two hex digits");
        code_point = static_cast<char32_t>(std::stoul(std::string(input_.substr(position_, 2)), nullptr, 16));
        position_ += 2;
        return true;
      case 'u': return unicode_escape(code_point);
      case 'k': return fail("back-references are not supported");
      default: break;
    }
    if (c >= '1' && c <= '9') return fail("back-references are not supported");
    if (in_class && c == 'b') {
      code_point = '\b';
      return true;
    }
    // Only syntax characters and '/' may be identity escapes, as ECMAScript's unicode modes
    // require. Inside a class the reserved punctuators are allowed too, so "\-" is valid only
    // there.
    if (is_one_of(c, syntax_characters) || c == '/' || (in_class && is_one_of(c, class_set_reserved_punctuators))) {
      code_point = static_cast<unsigned char>(c);
      return true;
    }
    return fail(fmt::format("\\{} is not an escape", c));
  }

  // \uXXXX (a surrogate pair as two of them) or \u{X...}.
  bool unicode_escape(char32_t& code_point) {
    auto hex4 = [&](char32_t& value) {
      for (std::size_t i = 0; i < 4; ++i)
        if (!is_ascii_hex_digit(peek(i))) return false;
      value = static_cast<char32_t>(std::stoul(std::string(input_.substr(position_, 4)), nullptr, 16));
      position_ += 4;
      return true;
    };
    if (peek() == '{') {
      const std::size_t end = input_.find('}', position_);
      const std::string_view digits =
          end == std::string_view::npos ? std::string_view() : input_.substr(position_ + 1, end - position_ - 1);
      const bool hex = !digits.empty() && digits.size() <= 8 &&
                       std::all_of(digits.begin(), digits.end(), is_ascii_hex_digit);
      if (!hex || std::stoul(std::string(digits), nullptr, 16) > 0x10FFFF)
        return fail("\\u{...} must hold a code point in hex digits");
      code_point = static_cast<char32_t>(std::stoul(std::string(digits), nullptr, 16));
      position_ = end + 1;
    } else if (!hex4(code_point)) {
      return fail("\\u must be followed by four hex digits or a code point in braces");
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const std::size_t before = position_;
      position_ += 2;
      char32_t low = 0;
      if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        return true;
      }
      position_ = before;
    }
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return fail("a lone surrogate is not supported");
    return true;
  }

  // A class. Its characters are read without the "v" flag's demand to escape "(", ")", "{", "}", "/",
  // "|" and a lone "-", which have one meaning either way; what the flag reads otherwise than before
  // ("[" nesting a class, "&&", "--") is an error.
  void character_class() {
    std::string contents;
    const bool negated = peek() == '^';
    if (negated) ++position_;
    bool empty = true;
    while (error_.empty()) {
      if (at_end()) {
        fail("a class is not closed");
        return;
      }
      const char c = peek();
      if (c == ']') {
        ++position_;
        break;
      }
      empty = false;
      if (c == '[') {
        fail("nested classes are not supported");
        return;
      }
      // This is checked at the start of each class element, so "a--b" fails after 'a' when the
      // next element starts with "--".
      if ((c == '&' || c == '-') && peek(1) == c) {
        fail(c == '&' ? "class intersection (&&) is not supported" : "class subtraction (--) is not supported");
        return;
      }
      // A class escape is emitted directly. For any other escape, position_ steps back to the
      // backslash so that class_character reads the whole escape.
      if (c == '\\' && position_ + 1 < input_.size()) {
        ++position_;
        if (input_[position_] == 'q') {
          fail("\\q{...} is not supported");
          return;
        }
        std::string class_escape;
        if (character_class_escape(class_escape, true)) {
          contents += class_escape;
          if (peek() == '-' && peek(1) != ']') fail("a range may not start or end with a class escape");
          continue;
        }
        if (!error_.empty()) return;
        --position_;
      }
      char32_t first = 0;
      if (!class_character(first)) return;
      // A '-' before ']' or before another '-' is not a range and is read as a literal on a later
      // pass. For example, "a-z" emits "a-z", while "a-]" emits 'a' and then '-'.
      if (peek() == '-' && peek(1) != ']' && peek(1) != '-') {
        ++position_;
        char32_t last = 0;
        if (peek() == '\\' && is_one_of(peek(1), "dDwWsSpP")) {
          fail("a range may not start or end with a class escape");
          return;
        }
        if (!class_character(last)) return;
        if (last < first) {
          fail("a class range is out of order");
          return;
        }
        append_code_point(first, contents);
        contents += '-';
        append_code_point(last, contents);
        continue;
      }
      append_code_point(first, contents);
    }
    if (!error_.empty()) return;
    // RE2 reads "[]" and "[^]" otherwise than ECMAScript: nothing and anything.
    if (empty)
      output_ += negated ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{0}-\\x{10FFFF}]";
    else
      output_ += fmt::format("[{}{}]", negated ? "^" : "", contents);
  }

  // One character of a class, escaped or not.
  bool class_character(char32_t& code_point) {
    // This consumes one class character and stores its code point. An escape is handed to
    // character_escape in class mode, which adds \b and the reserved punctuators.
    if (at_end()) return fail("a class is not closed");
    const char c = input_[position_++];
    if (c != '\\') {
      code_point = static_cast<unsigned char>(c);
      return true;
    }
    if (at_end()) return fail("a regexp group ends in a lone '\\'");
    return character_escape(code_point, true);
  }

  std::string_view input_;
  std::size_t position_ = 0;
  std::string output_;
  std::string error_;
  bool can_repeat_ = false;
  std::set<std::string, std::less<>>& group_names_;
};

}  // namespace

// The expression is anchored with ^ and $. Fixed text is escaped, and wrapped in (?:...) when it
// has a modifier. Every other part becomes a capturing group, with its prefix and suffix outside
// the group.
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
    // Without a prefix or suffix, ":id?" with pathname options becomes "([^\/]+?)?". A repeating
    // modifier goes inside the group so that all repetitions are captured together.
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
    // Each repetition after the first is preceded by the suffix and then the prefix. With pathname
    // options, "/:id*" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))?", which captures "a/b/c" from
    // "/a/b/c". one_or_more gets no trailing "?".
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
              suffix + ")";
    if (part.modifier == Modifier::zero_or_more) result += "?";
  }
  result += "$";
  return result;
}

Result<std::shared_ptr<const re2::RE2>> compile_regular_expression(const std::vector<Part>& part_list,
                                                                   const Options& options) {
  // The wildcards' expressions too: without a delimiter a segment wildcard is "[^]+?".
  std::vector<Part> translated_parts = part_list;
  std::set<std::string, std::less<>> group_names;
  for (Part& part : translated_parts) {
    if (part.type == PartType::fixed_text) continue;
    if (part.type == PartType::segment_wildcard)
      part.value = generate_segment_wildcard_regexp(options);
    else if (part.type == PartType::full_wildcard)
      part.value = full_wildcard_regexp_value;
    auto translated = RegexpTranslator(part.value, group_names).run();
    if (!translated)
      return error(fmt::format("the regexp group \"({})\" is invalid: {}", part.value, translated.error().message));
    // A translated part is marked as a regexp, so generate_regular_expression uses its value
    // verbatim instead of regenerating a wildcard.
    part.type = PartType::regexp;
    part.value = std::move(*translated);
  }
  re2::RE2::Options re2_options;
  re2_options.set_log_errors(false);
  // Only a yes-or-no test is made, so captures are turned off. Logging is off because the error is
  // returned to the caller instead.
  re2_options.set_never_capture(true);
  auto regex = std::make_shared<const re2::RE2>(generate_regular_expression(translated_parts, options), re2_options);
  if (!regex->ok())
    return error(fmt::format("the regular expression \"{}\" is invalid ({})",
                             generate_regular_expression(part_list, options), regex->error()));
  return regex;
}

}  // namespace base::url_pattern_internal
