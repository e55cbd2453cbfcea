// "generate a regular expression and name list" (names are not needed: only the test is offered).
#include "base/url_pattern/internal.hpp"

namespace base::url_pattern_internal {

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

}  // namespace base::url_pattern_internal
