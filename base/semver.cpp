/*
 * Parses and orders Semantic Versioning texts. parse splits off build metadata at the first '+',
 * then the pre-release at the first '-' of what is left, and checks the three numbers and each
 * dot-separated identifier list. operator<=> compares the numbers, then the pre-release lists,
 * then the build lists, using the same identifier rules for both lists. As a result, two versions
 * compare equal only when every part has identical text.
 */
#include "base/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/ascii.hpp"

namespace base {
namespace {

bool is_identifier_char(char c) { return is_ascii_alphanumeric(c) || c == '-'; }

// Empty text is not numeric, so an empty identifier is never compared as a number.
bool all_digits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_ascii_digit); }

// Always returns at least one part: "" gives [""] and "1..2" gives ["1", "", "2"], which lets
// callers reject empty parts.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return error(fmt::format("empty {} version number", what));
  if (!all_digits(part)) return error(fmt::format("invalid {} version number `{}`", what, part));
  // "0" alone is accepted; "01" is rejected.
  if (part.size() > 1 && part.front() == '0')
    return error(fmt::format("{} version number `{}` has a leading zero", what, part));
  std::uint64_t value = 0;
  const auto [end, code] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars fails with result_out_of_range for values above the uint64_t maximum, e.g.
  // "18446744073709551616".
  if (code != std::errc{} || end != part.data() + part.size())
    return error(fmt::format("{} version number `{}` is too large", what, part));
  return value;
}

Result<void> check_identifiers(std::string_view text, std::string_view what, bool numeric_without_leading_zero) {
  for (const auto identifier : split_dots(text)) {
    if (identifier.empty()) return error(fmt::format("empty identifier in {}", what));
    if (!std::ranges::all_of(identifier, is_identifier_char))
      return error(fmt::format("invalid character in {} identifier `{}`", what, identifier));
    // Only all-digit identifiers count as numeric, so in a pre-release "0a" passes while "01"
    // fails.
    if (numeric_without_leading_zero && identifier.size() > 1 && identifier.front() == '0' && all_digits(identifier))
      return error(fmt::format("{} identifier `{}` has a leading zero", what, identifier));
  }
  return {};
}

// Digit strings of any length, by value. Pre-release numbers carry no leading zeros; build numbers may.
std::strong_ordering compare_by_value(std::string_view a, std::string_view b) {
  // Strips leading zeros; for an all-zero text find_first_not_of gives npos, and min turns that
  // into the full size, leaving it empty. After that, a longer digit string is larger, and strings
  // of equal length compare as text, so "9" < "10" by size.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a <=> b;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (const auto order = compare_by_value(a, b); order != 0) return order;
    return a.size() <=> b.size();  // "01" after "1": only identical texts are equal
  }
  // Numeric identifiers sort before alphanumeric ones.
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_lists(std::string_view a, std::string_view b) {
  const auto left = split_dots(a), right = split_dots(b);
  const auto common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i)
    if (const auto order = compare_identifiers(left[i], right[i]); order != 0) return order;
  // When the shared identifiers are equal, the longer list is greater, so "alpha" < "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return error("empty version text");
  std::string_view rest = text;
  std::string_view build, pre_release;
  bool has_build = false, has_pre_release = false;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  // The dash is searched only in the text before any '+', so dashes in build metadata stay there.
  // The first dash starts the pre-release and later dashes belong to it: "1.0.0-rc-1" has the
  // pre-release "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_release = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre_release = true;
  }
  const auto numbers = split_dots(rest);
  if (numbers.size() != 3)
    return error(fmt::format("`{}` is not a version of the form major.minor.patch", text));

  SemVer version;
  static constexpr std::string_view names[] = {"major", "minor", "patch"};
  std::uint64_t* targets[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto value = parse_number(numbers[i], names[i]);
    if (!value) return std::unexpected(value.error());
    *targets[i] = *value;
  }
  // An empty pre-release after '-' fails in check_identifiers, because split_dots yields one empty
  // identifier; stored "" therefore always means none.
  if (has_pre_release) {
    if (auto checked = check_identifiers(pre_release, "pre-release", true); !checked)
      return std::unexpected(checked.error());
    version.pre_release = pre_release;
  }
  if (has_build) {
    if (auto checked = check_identifiers(build, "build metadata", false); !checked)
      return std::unexpected(checked.error());
    version.build = build;
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  // Relies on "" meaning none, which parse ensures by rejecting "1.0.0-" and "1.0.0+".
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  // A pre-release comes before its release.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Reached only when both versions have a pre-release or neither has one; this tests which of the
  // two it is.
  if (!a.pre_release.empty())
    if (const auto order = compare_lists(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata breaks the tie, so a rebuild of the same version still counts as newer.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  // Both have build metadata, and it is compared identifier by identifier like a pre-release.
  if (!a.build.empty()) return compare_lists(a.build, b.build);
  return std::strong_ordering::equal;
}

}  // namespace base
