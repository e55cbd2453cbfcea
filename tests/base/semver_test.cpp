#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::SemVer;

TEST(SemVerParse, AcceptsValidTextsAndWritesThemBack) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre_release;
    const char* build;
  };
  const Case cases[] = {
      {"0.2.0", 0, 2, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-alpha+001", 1, 0, 0, "alpha", "001"},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, "", "21AF26D3----117B344092BD"},
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = SemVer::parse(c.text);
    ASSERT_TRUE(version.has_value()) << version.error().message;
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
    EXPECT_EQ(version->pre_release, c.pre_release);
    EXPECT_EQ(version->build, c.build);
    EXPECT_EQ(version->to_string(), c.text);
  }
}

TEST(SemVerParse, RejectsInvalidTexts) {
  const char* texts[] = {
      "",          "1",           "1.2",        "1.2.3.4",     "01.2.3",      "1.02.3",        "1.2.03",
      "v1.2.3",    " 1.2.3",      "1.2.3 ",     "1.2.3-",      "1.2.3+",      "1.2.3-a..b",    "1.2.3+a..b",
      "1.2.3-01",  "1.2.3-a.00",  "1.2.3-a_b",  "1.2.3+a_b",   "1.2.3-é",     "1.2.3+a+b",     "+1.2.3",
      "-1.2.3",    "1.-2.3",      "1.2.x",      "a.b.c",       "1..3",        "1.2.3-.a",      "1.2.3-a.",
      "18446744073709551616.0.0", "1.2.3-+a",   "1.2.+3",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto version = SemVer::parse(text);
    ASSERT_FALSE(version.has_value()) << version->to_string();
    EXPECT_FALSE(version.error().message.empty());
  }
}

// Each chain is strictly ascending; every pair is checked both ways.
void expect_ascending(const std::vector<std::string>& chain) {
  std::vector<SemVer> versions;
  for (const auto& text : chain) {
    auto version = SemVer::parse(text);
    ASSERT_TRUE(version.has_value()) << text << ": " << version.error().message;
    versions.push_back(*version);
  }
  for (std::size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(versions[i], versions[i]) << chain[i];
    for (std::size_t j = i + 1; j < versions.size(); ++j) {
      EXPECT_LT(versions[i], versions[j]) << chain[i] << " < " << chain[j];
      EXPECT_GT(versions[j], versions[i]) << chain[j] << " > " << chain[i];
      EXPECT_NE(versions[i], versions[j]) << chain[i] << " != " << chain[j];
    }
  }
}

TEST(SemVerOrder, FollowsPrecedenceWithBuildMetadataBreakingTies) {
  const std::vector<std::vector<std::string>> chains = {
      // The precedence example of Semantic Versioning 2.0.0.
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      // Numbers compare as numbers, not as text.
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1", "2.10.0", "10.0.0", "18446744073709551615.0.0"},
      // Numeric pre-release identifiers by value, below alphanumeric ones; alphanumeric in byte order.
      {"1.0.0-2", "1.0.0-10", "1.0.0-10.a", "1.0.0-1a", "1.0.0-A", "1.0.0-a", "1.0.0-a-"},
      // A rebuild is newer than the plain version; a release still beats any pre-release build.
      {"0.2.0-beta", "0.2.0-beta+9", "0.2.0", "0.2.0+1", "0.2.0+2", "0.2.1-beta", "0.2.1"},
      // Build identifiers: digits below others, by value, then the shorter text; longer list wins.
      {"1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10", "1.0.0+010", "1.0.0+A", "1.0.0+a",
       "1.0.0+a.0", "1.0.0+a.1", "1.0.0+a.b", "1.0.0+b"},
      // Digits-only build identifiers longer than any machine number still compare by value.
      {"1.0.0+99999999999999999999", "1.0.0+100000000000000000000", "1.0.0+0100000000000000000000"},
  };
  for (const auto& chain : chains) {
    SCOPED_TRACE(chain.front() + " .. " + chain.back());
    expect_ascending(chain);
  }
}

}  // namespace
