/*
 * Checks that GlobPattern compiles each pattern in a table and then matches the whole text or not,
 * with matching case-sensitive. Separate tests check that an open bracket set makes compile fail
 * with a message about the missing ']', and that a compiled pattern keeps its source text. The
 * table is grouped by feature: plain text, '*' with backtracking, '?' counting code points rather
 * than bytes, sets and ranges, backslash escapes, and the lack of any special meaning for a
 * leading '.' or '/'.
 */
#include "base/glob.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace base {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
  // Lets gtest print a case as its pattern and text instead of a dump of the struct's bytes.
  friend void PrintTo(const GlobCase& c, std::ostream* os) { *os << '"' << c.pattern << "\" vs \"" << c.text << '"'; }
};

class GlobMatchTest : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatchTest, MatchesWholeText) {
  const GlobCase& c = GetParam();
  auto pattern = GlobPattern::compile(c.pattern);
  // If compile fails, the assertion stops the case here, so the dereference below never reaches an
  // empty result; the compile error is shown in the failure.
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  EXPECT_EQ(pattern->matches(c.text), c.matches) << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatchTest,
    testing::Values(
        // Plain text: equality, case-sensitive, whole text.
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false}, GlobCase{"main", "MAIN", false},
        GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false}, GlobCase{"main", "", false},
        GlobCase{"", "", true}, GlobCase{"", "a", false},
        // '*': any run, the empty one and '/' included, with backtracking.
        GlobCase{"ma*", "ma", true}, GlobCase{"ma*", "main", true}, GlobCase{"ma*", "Main", false},
        GlobCase{"*", "", true}, GlobCase{"*", "a/b/c", true}, GlobCase{"a*c", "a/b/c", true},
        GlobCase{"*.txt", "dir/file.txt", true}, GlobCase{"*.txt", "file.txt.bak", false},
        GlobCase{"a*b*c", "aXbYbZc", true}, GlobCase{"a*b*c", "aXbYbZ", false}, GlobCase{"**", "x", true},
        GlobCase{"*a", "aaaa", true}, GlobCase{"*ab", "aaab", true}, GlobCase{"*ab", "aaba", false},
        // '?': exactly one code point, '/' and multi-byte ones included.
        GlobCase{"m?in", "main", true}, GlobCase{"m?in", "min", false}, GlobCase{"m?in", "maain", false},
        GlobCase{"a?b", "a/b", true}, GlobCase{"?", "\xC3\xA9", true}, GlobCase{"??", "\xC3\xA9", false},
        GlobCase{"*?", "\xC3\xA9", true}, GlobCase{"*??", "\xC3\xA9", false},
        // Sets, ranges, negation by '!' or '^', literal ']' and '-' at the edges.
        GlobCase{"[mw]ain", "main", true}, GlobCase{"[mw]ain", "wain", true}, GlobCase{"[mw]ain", "Main", false},
        GlobCase{"win[0-9]", "win7", true}, GlobCase{"win[0-9]", "winx", false}, GlobCase{"win[0-9]", "win", false},
        GlobCase{"[a-cx-z]", "y", true}, GlobCase{"[a-cx-z]", "d", false}, GlobCase{"[!a-c]", "d", true},
        GlobCase{"[!a-c]", "b", false}, GlobCase{"[^a-c]", "d", true}, GlobCase{"[^a-c]", "a", false},
        GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false}, GlobCase{"[!]]", "a", true},
        GlobCase{"[a-]", "-", true}, GlobCase{"[-a]", "-", true}, GlobCase{"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        GlobCase{"[!a]", "\xC3\xA9", true}, GlobCase{"[/]", "/", true},
        // Backslash escapes, inside sets too.
        GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}, GlobCase{"a\\?", "a?", true},
        GlobCase{"a\\?", "ab", false}, GlobCase{"\\[x]", "[x]", true}, GlobCase{"[\\]]", "]", true},
        GlobCase{"[a\\-z]", "b", false}, GlobCase{"[a\\-z]", "-", true}, GlobCase{"a\\", "a\\", true},
        // No special meaning for a leading '.' or for '/'.
        GlobCase{"*", ".hidden", true}, GlobCase{"?hidden", ".hidden", true}, GlobCase{"[.]x", ".x", true},
        GlobCase{"*/*", "a/b", true}, GlobCase{"*/*", "ab", false}));

TEST(GlobCompileTest, UnclosedSetIsAnError) {
  // Every text leaves a set open. In "[]" and "[!]" a ']' right after '[' or '[!' counts as a
  // member, as the "[]]" table case shows, so no closing bracket is left. In "[\\]" the escaped
  // ']' is a member too.
  for (const char* text : {"[", "[abc", "main[", "[!", "[]", "[!]", "[\\]"}) {
    auto pattern = GlobPattern::compile(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_NE(pattern.error().message.find("no closing ']'"), std::string::npos) << pattern.error().message;
  }
}

TEST(GlobCompileTest, KeepsItsText) {
  auto pattern = GlobPattern::compile("ma[!x]*");
  ASSERT_TRUE(pattern.has_value());
  // The text comes back exactly as given, with the '!' negation and the '*' unchanged.
  EXPECT_EQ(pattern->text(), "ma[!x]*");
}

}  // namespace
}  // namespace base
