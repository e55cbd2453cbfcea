#include "base/url_pattern.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace base {
namespace {

using Components = std::array<std::optional<std::string>, 8>;

constexpr std::array<const char*, 8> component_names = {"protocol", "username", "password", "hostname",
                                                        "port",     "pathname", "search",   "hash"};

Components components_of(const UrlPattern::Init& init) {
  return {init.protocol, init.username, init.password, init.hostname, init.port, init.pathname, init.search, init.hash};
}

std::string describe(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "(absent)"; }

// ---------------------------------------------------------------------------------------------------
// The constructor string split into components, before any canonicalisation.

struct SplitCase {
  const char* input;
  const char* base_url;  // nullptr: none
  Components expected;   // protocol, username, password, hostname, port, pathname, search, hash
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.input; }
};

class ConstructorStringSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(ConstructorStringSplitTest, SplitsIntoComponents) {
  const SplitCase& c = GetParam();
  auto base = c.base_url ? std::optional<std::string_view>(c.base_url) : std::nullopt;
  auto init = UrlPattern::parse_constructor_string(c.input, base);
  ASSERT_TRUE(init.has_value()) << init.error().message;
  const Components actual = components_of(*init);
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_EQ(actual[i], c.expected[i]) << c.input << ": " << component_names[i] << " is " << describe(actual[i])
                                        << ", expected " << describe(c.expected[i]);
  EXPECT_EQ(init->base_url, base ? std::optional<std::string>(c.base_url) : std::nullopt);
}

const std::nullopt_t _ = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, ConstructorStringSplitTest,
    testing::Values(
        // Origins: a host without a port gets the empty port; what follows stays absent.
        SplitCase{"https://*.example.com", nullptr, {"https", _, _, "*.example.com", "", _, _, _}},
        SplitCase{"https://example.com", nullptr, {"https", _, _, "example.com", "", _, _, _}},
        SplitCase{"http://*", nullptr, {"http", _, _, "*", "", _, _, _}},
        SplitCase{"https://*", nullptr, {"https", _, _, "*", "", _, _, _}},
        SplitCase{"https://*:*", nullptr, {"https", _, _, "*", "*", _, _, _}},
        // Non-special schemes without "//" go straight to the path.
        SplitCase{"mailto:*", nullptr, {"mailto", _, _, "", "", "*", _, _}},
        SplitCase{"tel:*", nullptr, {"tel", _, _, "", "", "*", _, _}},
        // ":text" would be a named group: an escaped ':' still ends the protocol.
        SplitCase{"data\\:text/plain,*", nullptr, {"data", _, _, "", "", "text/plain,*", _, _}},
        SplitCase{"foo://host/path", nullptr, {"foo", _, _, "host", "", "/path", _, _}},
        // Paths, ports, search and hash; an earlier boundary fills the skipped components.
        SplitCase{"https://example.com/foo/*", nullptr, {"https", _, _, "example.com", "", "/foo/*", _, _}},
        SplitCase{"https://example.com:8443/a?b#c", nullptr, {"https", _, _, "example.com", "8443", "/a", "b", "c"}},
        SplitCase{"https://example.com?q", nullptr, {"https", _, _, "example.com", "", "/", "q", _}},
        SplitCase{"https://example.com#h", nullptr, {"https", _, _, "example.com", "", "/", "", "h"}},
        SplitCase{"foo://example.com#h", nullptr, {"foo", _, _, "example.com", "", "", "", "h"}},
        SplitCase{"https://user\\:pass@example.com/", nullptr, {"https", "user", "pass", "example.com", "", "/", _, _}},
        SplitCase{"https://user:pass@example.com/", nullptr, {"https", "user:pass", _, "example.com", "", "/", _, _}},
        SplitCase{"https://[::1]:8080/", nullptr, {"https", _, _, "[::1]", "8080", "/", _, _}},
        // Groups: no boundary inside "{...}", a '?' after a group is its modifier, named groups are not
        // ports, regexp groups are single tokens.
        SplitCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  nullptr,
                  {"http{s}?", _, _, "{:subdomain.}?shop.example", "", "/products/:id([0-9]+)", "", "reviews"}},
        SplitCase{"https://a.c:hmm.example.com:8080", nullptr, {"https", _, _, "a.c:hmm.example.com", "8080", _, _, _}},
        SplitCase{"https://example.com/:id?", nullptr, {"https", _, _, "example.com", "", "/:id?", _, _}},
        SplitCase{"https://example.com/{a?b}", nullptr, {"https", _, _, "example.com", "", "/{a?b}", _, _}},
        SplitCase{"https://example.com/(a|b)?x", nullptr, {"https", _, _, "example.com", "", "/(a|b)?x", _, _}},
        // An escaped '?' still starts the search: escapes are pattern syntax, not URL syntax.
        SplitCase{"https://example.com/a\\?b", nullptr, {"https", _, _, "example.com", "", "/a", "b", _}},
        // Relative patterns, given a base URL: the base stays in the init for compilation.
        SplitCase{"/foo?bar", "https://example.com/", {_, _, _, _, _, "/foo", "bar", _}},
        SplitCase{"?q=1", "https://example.com/", {_, _, _, _, _, _, "q=1", _}},
        SplitCase{"#top", "https://example.com/", {_, _, _, _, _, _, _, "top"}},
        SplitCase{"../admin/*", "https://discussion.example/forum/", {_, _, _, _, _, "../admin/*", _, _}}));

TEST(ConstructorStringTest, RelativePatternNeedsBaseUrl) {
  // In "data:text" the ":text" is a named group, not the end of a protocol.
  for (const char* text : {"/foo", "?q", "#h", "example.com", "data:text/plain"}) {
    auto init = UrlPattern::parse_constructor_string(text);
    ASSERT_FALSE(init.has_value()) << text;
    EXPECT_NE(init.error().message.find("no base URL"), std::string::npos) << init.error().message;
    EXPECT_FALSE(UrlPattern::compile(text).has_value()) << text;
  }
}

// ---------------------------------------------------------------------------------------------------
// The compiled components: canonicalised and written back as normalised pattern strings.

struct NormalisedCase {
  const char* input;
  const char* component;
  const char* expected;
  friend void PrintTo(const NormalisedCase& c, std::ostream* os) { *os << c.input << " " << c.component; }
};

class NormalisedPatternTest : public testing::TestWithParam<NormalisedCase> {};

TEST_P(NormalisedPatternTest, GeneratesPatternString) {
  const NormalisedCase& c = GetParam();
  auto pattern = UrlPattern::compile(c.input);
  ASSERT_TRUE(pattern.has_value()) << c.input << ": " << pattern.error().message;
  EXPECT_EQ(pattern->component_pattern(c.component), c.expected) << c.input << " " << c.component;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalisedPatternTest,
    testing::Values(
        // Absent components are "*"; the default port is no port.
        NormalisedCase{"https://*.example.com", "protocol", "https"},
        NormalisedCase{"https://*.example.com", "username", "*"},
        NormalisedCase{"https://*.example.com", "password", "*"},
        NormalisedCase{"https://*.example.com", "hostname", "*.example.com"},
        NormalisedCase{"https://*.example.com", "port", ""}, NormalisedCase{"https://*.example.com", "pathname", "*"},
        NormalisedCase{"https://*.example.com", "search", "*"}, NormalisedCase{"https://*.example.com", "hash", "*"},
        NormalisedCase{"https://example.com:443", "port", ""}, NormalisedCase{"http://example.com:443", "port", "443"},
        NormalisedCase{"mailto:*", "pathname", "*"},
        // Canonicalisation of fixed text through the URL parser.
        NormalisedCase{"HTTPS://EXAMPLE.com", "protocol", "https"},
        NormalisedCase{"https://EXAMPLE.com", "hostname", "example.com"},
        NormalisedCase{"https://[\\:\\:ABCD]", "hostname", "[\\:\\:abcd]"},
        NormalisedCase{"https://example.com/a b", "pathname", "/a%20b"},
        NormalisedCase{"https://example.com/a/../b", "pathname", "/b"},
        NormalisedCase{"https://example.com/?a b", "search", "a%20b"},
        NormalisedCase{"https://example.com/#a b", "hash", "a%20b"},
        NormalisedCase{"https://us er@example.com", "username", "us%20er"},
        NormalisedCase{"mailto\\:a b*", "pathname", "a b*"},
        // Groups written back in their shortest form.
        NormalisedCase{"https://example.com/{foo}", "pathname", "/foo"},
        NormalisedCase{"https://example.com/{foo}?", "pathname", "/{foo}?"},
        NormalisedCase{"https://example.com/:id", "pathname", "/:id"},
        NormalisedCase{"https://example.com/:id?", "pathname", "/:id?"},
        NormalisedCase{"https://example.com/:id(\\d+)", "pathname", "/:id(\\d+)"},
        NormalisedCase{"https://example.com/(\\d+)", "pathname", "/(\\d+)"},
        NormalisedCase{"https://example.com/(.*)", "pathname", "/*"},
        NormalisedCase{"https://example.com/:rest(.*)", "pathname", "/:rest(.*)"},
        NormalisedCase{"https://example.com/([^\\/]+?)", "pathname", "/([^\\/]+?)"},
        NormalisedCase{"https://example.com/([^/]+?)", "pathname", "/([^/]+?)"},
        NormalisedCase{"https://example.com/:a:b", "pathname", "/:a:b"},
        NormalisedCase{"https://example.com/{:a}b", "pathname", "/{:a}b"},
        NormalisedCase{"https://example.com/{x:a}", "pathname", "/{x:a}"},
        NormalisedCase{"https://example.com/foo/:bar*", "pathname", "/foo/:bar*"},
        NormalisedCase{"https://{:sub.}?example.com", "hostname", "{:sub.}?example.com"},
        NormalisedCase{"http{s}?://example.com", "protocol", "http{s}?"},
        NormalisedCase{"https://example.com/a\\:b", "pathname", "/a\\:b"}));

TEST(NormalisedPatternTest, UnknownComponentIsEmpty) {
  auto pattern = UrlPattern::compile("https://example.com");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  EXPECT_EQ(pattern->component_pattern("origin"), "");
}

// ---------------------------------------------------------------------------------------------------
// Matching URLs against constructor strings.

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
  friend void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " " << c.url; }
};

class UrlPatternMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatchTest, TestsUrl) {
  const MatchCase& c = GetParam();
  auto pattern = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << pattern.error().message;
  EXPECT_EQ(pattern->test(c.url), c.matches) << c.pattern << " against " << c.url;
  auto url = Url::parse(c.url);
  ASSERT_TRUE(url.has_value()) << c.url;
  EXPECT_EQ(pattern->test(*url), c.matches) << c.pattern << " against the parsed " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPatternMatchTest,
    testing::Values(
        // A subdomain pattern: any depth, never the bare host or a look-alike, default port only.
        MatchCase{"https://*.ombrelta.example", "https://a.ombrelta.example/", true},
        MatchCase{"https://*.ombrelta.example", "https://a.b.c.ombrelta.example/x/y?z=1#f", true},
        MatchCase{"https://*.ombrelta.example", "https://a.ombrelta.example:443/", true},
        MatchCase{"https://*.ombrelta.example", "https://ombrelta.example/", false},
        MatchCase{"https://*.ombrelta.example", "https://evilombrelta.example/", false},
        MatchCase{"https://*.ombrelta.example", "https://a.ombrelta.example.evil/", false},
        MatchCase{"https://*.ombrelta.example", "https://a.ombrelta.example:8443/", false},
        MatchCase{"https://*.ombrelta.example", "http://a.ombrelta.example/", false},
        // An origin pattern: any path, query, fragment and user info; not a subdomain or other port.
        MatchCase{"https://ombrelta.example", "https://ombrelta.example/", true},
        MatchCase{"https://ombrelta.example", "https://OMBRELTA.example/any/path?q#f", true},
        MatchCase{"https://ombrelta.example", "https://user:pw@ombrelta.example/", true},
        MatchCase{"https://ombrelta.example", "https://ombrelta.example:443/", true},
        MatchCase{"https://ombrelta.example", "https://ombrelta.example:8443/", false},
        MatchCase{"https://ombrelta.example", "https://a.ombrelta.example/", false},
        MatchCase{"https://ombrelta.example", "https://ombrelta.example.evil/", false},
        MatchCase{"https://ombrelta.example", "wss://ombrelta.example/", false},
        // Link schemes.
        MatchCase{"mailto:*", "mailto:someone@example.com", true}, MatchCase{"mailto:*", "tel:+123", false},
        MatchCase{"tel:*", "tel:+49-30-1234", true}, MatchCase{"http://*", "http://any.example/a?b", true},
        MatchCase{"http://*", "http://any.example:8080/", false}, MatchCase{"http://*", "https://any.example/", false},
        MatchCase{"https://*", "https://any.example/", true},
        MatchCase{"https://*:*", "https://any.example:8443/", true},
        // Paths: segment wildcards stop at '/', full wildcards do not; modifiers.
        MatchCase{"https://e.example/foo/*", "https://e.example/foo/bar/baz", true},
        MatchCase{"https://e.example/foo/*", "https://e.example/foo/", true},
        MatchCase{"https://e.example/foo/*", "https://e.example/foo", false},
        MatchCase{"https://e.example/users/:id", "https://e.example/users/42", true},
        MatchCase{"https://e.example/users/:id", "https://e.example/users/42/x", false},
        MatchCase{"https://e.example/users/:id", "https://e.example/users/", false},
        MatchCase{"https://e.example/users/:id?", "https://e.example/users", true},
        MatchCase{"https://e.example/users/:id?", "https://e.example/users/7", true},
        MatchCase{"https://e.example/users/:id?", "https://e.example/users/", false},
        MatchCase{"https://e.example/files/:path+", "https://e.example/files/a/b", true},
        MatchCase{"https://e.example/files/:path+", "https://e.example/files", false},
        MatchCase{"https://e.example/files/:path*", "https://e.example/files", true},
        MatchCase{"https://e.example/files/:path*", "https://e.example/files/a/b/c", true},
        MatchCase{"https://e.example/files/:path*", "https://e.example/files/a//c", false},
        MatchCase{"https://e.example/{a}?b", "https://e.example/b", true},
        MatchCase{"https://e.example/{a}?b", "https://e.example/ab", true},
        MatchCase{"https://e.example/{a}+b", "https://e.example/aaab", true},
        MatchCase{"https://e.example/{a}+b", "https://e.example/b", false},
        MatchCase{"https://e.example/*.:ext", "https://e.example/dir/file.tar.gz", true},
        MatchCase{"https://e.example/*/:leaf", "https://e.example/a/b/c", true},
        MatchCase{"https://e.example/*/:leaf", "https://e.example/a", false},
        MatchCase{"https://e.example/:a-:b", "https://e.example/x-y-z", true},
        MatchCase{"https://e.example/{:a.}+x", "https://e.example/p.q.x", true},
        // Segment wildcards in a hostname stop at '.'.
        MatchCase{"https://:sub.example.com", "https://a.example.com/", true},
        MatchCase{"https://:sub.example.com", "https://a.b.example.com/", false},
        // Custom regexp groups, read as ECMAScript reads them.
        MatchCase{"https://e.example/:year(\\d+)", "https://e.example/2024", true},
        MatchCase{"https://e.example/:year(\\d+)", "https://e.example/abc", false},
        MatchCase{"https://e.example/(a|b)+", "https://e.example/a/b/a", true},
        MatchCase{"https://e.example/(a|b)+", "https://e.example/ab", false},
        MatchCase{"https://e.example/:n(\\d+)/*", "https://e.example/1/x/y", true},
        MatchCase{"https://e.example/([^]+)", "https://e.example/a/b%20c", true},
        MatchCase{"https://e.example/x([]?)", "https://e.example/x", true},
        MatchCase{"https://e.example/x([]?)", "https://e.example/xa", false},
        MatchCase{"https://e.example/(\\x41\\u0042\\u{43}\\/)", "https://e.example/ABC/", true},
        MatchCase{"https://e.example/((?<year>\\d{4})-\\d{2,3}?)", "https://e.example/2024-123", true},
        MatchCase{"https://e.example/((?<year>\\d{4})-\\d{2,3}?)", "https://e.example/2024-1234", false},
        MatchCase{"https://e.example/([a-c-]+)", "https://e.example/a-c", true},
        MatchCase{"https://e.example/([a-c-]+)", "https://e.example/d", false},
        MatchCase{"https://e.example/(.+)", "https://e.example/a.b", true},
        MatchCase{"sc:(a\\sb)", "sc:a b", true}, MatchCase{"sc:(a\\Sb)", "sc:a b", false},
        MatchCase{"https://e.example/x?:id(\\d+)-:rest", "https://e.example/x?12-a/b", true},
        MatchCase{"https://e.example/x?:id(\\d+)-:rest", "https://e.example/x?12-", false},
        // The standard's introduction.
        MatchCase{"https://example.com/:category/*", "https://example.com/products/", true},
        MatchCase{"https://example.com/:category/*", "https://example.com/blog/our-greatest-product-ever", true},
        MatchCase{"https://example.com/:category/*", "https://example.com/", false},
        MatchCase{"https://example.com/:category/*", "http://example.com/products/", false},
        MatchCase{"https://example.com/:category/*", "https://example.com:8443/blog/our-greatest-product-ever", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://shop.example/products/74205#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://kathryn@voyager.shop.example/products/74656#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "http://insecure.shop.example/products/1701#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://shop.example/products/2000", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "http://shop.example:8080/products/0#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://nx.shop.example/products/01?speed=5#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://shop.example/products/chair#reviews", false},
        // IPv6 hosts compare in their canonical form (a pattern escapes the colons).
        MatchCase{"http://[\\:\\:1]:8080/*", "http://[0:0::1]:8080/x", true},
        MatchCase{"http://[\\:\\:1]:8080/*", "http://[::2]:8080/x", false}));

// Appending a group that matches only the empty text sends a pattern down the std::regex path with
// the standard's generated expression; the direct matcher must agree with it everywhere.
TEST(UrlPatternMatchTest, DirectMatchingAgreesWithGeneratedRegularExpression) {
  const char* paths[] = {"/",      "/a",     "/a/",      "/ab",       "/a/b",     "/a/b/c", "/a//b", "//",
                         "/a-b",   "/a-b-c", "/a-b/c-d", "/x",        "/ax",      "/a/x",   "/a.b",  "/a.b.x",
                         "/ababc", "/abc",   "/c",       "/ab/ab/ab", "/-b",      "/a-",    "/xa",   "/xa/b",
                         "/a/x",   "/a/b/x"};
  const char* patterns[] = {"/:a",        "/:a?",      "/:a*",    "/:a+",       "/*",          "/*?",
                            "/*+",        "/:a/*",     "/*/:b",   "/:a-:b",     "/{:a-}*b",    "/{:a-}+:b",
                            "/{x:a}?",    "/{a:n}+",   "/{ab}*c", "/{ab}+c",    "/{a}?{b}?",   "/a{/:b}*",
                            "/{:a.}+x",   "/*-*",      "/:a*/x",  "/:a?/x",     "/:a+-:b*",    "/{*-}*:z",
                            "/x:a+",      "/x:a*",     "/x:a?",   "/x*+",       "/{:a/}+x",    "/{:a/}*x"};
  int matches = 0;
  for (const char* pathname : patterns) {
    auto direct = UrlPattern::compile(std::string("https://h.example") + pathname);
    auto regex = UrlPattern::compile(std::string("https://h.example") + pathname + "{(.{0})}");
    ASSERT_TRUE(direct.has_value()) << pathname << ": " << direct.error().message;
    ASSERT_TRUE(regex.has_value()) << pathname << ": " << regex.error().message;
    for (const char* path : paths) {
      const std::string url = std::string("https://h.example") + path;
      const bool expected = regex->test(url);
      EXPECT_EQ(direct->test(url), expected) << pathname << " against " << path;
      matches += expected;
    }
  }
  EXPECT_GT(matches, 50);  // the table is not vacuous
}

// Texts that a backtracking engine takes exponential time or deep recursion on.
TEST(UrlPatternMatchTest, RegexpGroupsMatchLongTexts) {
  const std::string digits(38000, '7');
  auto products = UrlPattern::compile("https://h.example/products/:id([0-9]+)");
  ASSERT_TRUE(products.has_value()) << products.error().message;
  EXPECT_TRUE(products->test("https://h.example/products/" + digits));
  EXPECT_FALSE(products->test("https://h.example/products/" + digits + "x"));

  const std::string run_of_a(20000, 'a');
  auto ambiguous = UrlPattern::compile("https://h.example/((?:a|a)*b)");
  ASSERT_TRUE(ambiguous.has_value()) << ambiguous.error().message;
  EXPECT_FALSE(ambiguous->test("https://h.example/" + run_of_a));
  EXPECT_TRUE(ambiguous->test("https://h.example/" + run_of_a + "b"));
}

TEST(UrlPatternMatchTest, ResolvesAgainstBaseUrls) {
  // The standard's relative example: the pattern's path is resolved against the base's directory.
  auto pattern = UrlPattern::compile("../admin/*", "https://discussion.example/forum/?page=2");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  EXPECT_EQ(pattern->component_pattern("pathname"), "/admin/*");
  EXPECT_TRUE(pattern->test("https://discussion.example/admin/"));
  EXPECT_TRUE(pattern->test("https://edd:librarian@discussion.example/admin/update?id=1"));
  EXPECT_FALSE(pattern->test("https://discussion.example/forum/admin/"));
  EXPECT_FALSE(pattern->test("http://discussion.example:8080/admin/update?id=1"));
  // A relative URL to test is resolved against the given base; an unparsable one matches nothing.
  EXPECT_TRUE(pattern->test("update", "https://discussion.example/admin/"));
  EXPECT_FALSE(pattern->test("update", "https://discussion.example/forum/"));
  EXPECT_FALSE(pattern->test("update"));
  EXPECT_FALSE(pattern->test("https://discussion.example/admin/", "not a base"));
}

// ---------------------------------------------------------------------------------------------------
// Compiling an init whose components a caller set or adjusted, as the access grant does with its
// texts: empty search, hash and path become "*", a host without a port keeps the empty port.

struct InitCase {
  UrlPattern::Init init;
  const char* url;
  bool matches;
  friend void PrintTo(const InitCase& c, std::ostream* os) { *os << c.url; }
};

class UrlPatternInitTest : public testing::TestWithParam<InitCase> {};

TEST_P(UrlPatternInitTest, CompilesAndTests) {
  const InitCase& c = GetParam();
  auto pattern = UrlPattern::compile(c.init);
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  EXPECT_EQ(pattern->test(c.url), c.matches) << c.url;
}

UrlPattern::Init grant_init(const char* hostname) {
  return {.protocol = "https", .hostname = hostname, .port = "", .pathname = "*", .search = "*", .hash = "*"};
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPatternInitTest,
    testing::Values(
        InitCase{grant_init("*.ombrelta.example"), "https://x.y.ombrelta.example/p?q#f", true},
        InitCase{grant_init("*.ombrelta.example"), "https://ombrelta.example/", false},
        InitCase{grant_init("ombrelta.example"), "https://ombrelta.example/p?q#f", true},
        InitCase{grant_init("ombrelta.example"), "https://ombrelta.example:8443/", false},
        InitCase{grant_init("ombrelta.example"), "https://ombrelta.example:443/", true},
        // Absent components match anything.
        InitCase{{.hostname = "h.example"}, "ftp://u:p@h.example:21/x?y#z", true},
        InitCase{{.hostname = "h.example"}, "ftp://g.example/", false},
        // A trailing ':' of the protocol and a leading '?' or '#' are not part of the pattern.
        InitCase{{.protocol = "https:", .search = "?q=1", .hash = "#top"}, "https://a.example/?q=1#top", true},
        InitCase{{.protocol = "https:", .search = "?q=1", .hash = "#top"}, "https://a.example/?q=2#top", false},
        // The default port is the empty port.
        InitCase{{.protocol = "https", .port = "443"}, "https://a.example/", true},
        InitCase{{.protocol = "https", .port = "443"}, "https://a.example:8443/", false},
        // A base URL fills the components before the first given one, escaped as fixed text.
        InitCase{{.pathname = "/x", .base_url = "https://b.example/a?b#c"}, "https://b.example/x?other#other", true},
        InitCase{{.pathname = "/x", .base_url = "https://b.example/a?b#c"}, "http://b.example/x", false},
        InitCase{{.base_url = "https://b.example/a/b?c"}, "https://b.example/a/b?c", true},
        InitCase{{.base_url = "https://b.example/a/b?c"}, "https://b.example/a/b?d", false},
        InitCase{{.base_url = "https://b.example/a/b?c"}, "https://b.example/a/b?c#x", false},
        InitCase{{.pathname = "c", .base_url = "https://b.example/a/b"}, "https://b.example/a/c", true},
        InitCase{{.base_url = "https://b.example/a(1)*"}, "https://b.example/a(1)*", true},
        InitCase{{.base_url = "https://b.example/a(1)*"}, "https://b.example/a(1)x", false}));

// ---------------------------------------------------------------------------------------------------
// Invalid patterns are errors that name the component.

struct InvalidCase {
  const char* input;
  const char* component;  // named in the message
  friend void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.input; }
};

class InvalidPatternTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidPatternTest, IsAnError) {
  const InvalidCase& c = GetParam();
  auto pattern = UrlPattern::compile(c.input);
  ASSERT_FALSE(pattern.has_value()) << c.input << " compiled";
  EXPECT_NE(pattern.error().message.find(c.component), std::string::npos) << pattern.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidPatternTest,
    testing::Values(InvalidCase{"https://example.com/(", "pathname"},         // unclosed regexp group
                    InvalidCase{"https://example.com/()", "pathname"},        // empty regexp group
                    InvalidCase{"https://example.com/(?:a)", "pathname"},     // regexp starting with '?'
                    InvalidCase{"https://example.com/((a))", "pathname"},     // capturing group inside
                    InvalidCase{"https://example.com/(\xC3\xA9)", "pathname"},  // non-ASCII regexp
                    InvalidCase{"https://example.com/([)", "pathname"},       // not a regular expression
                    InvalidCase{"https://example.com/:", "pathname"},         // ':' without a name
                    InvalidCase{"https://example.com/\\", "pathname"},        // nothing to escape
                    InvalidCase{"https://example.com/{foo", "pathname"},      // unclosed group
                    InvalidCase{"https://example.com/{a{b}}", "pathname"},    // nested group
                    InvalidCase{"https://example.com/:id/:id", "pathname"},   // duplicate name
                    InvalidCase{"https://example.com:99999", "port"},         // out of range
                    InvalidCase{"https://exa mple.com", "hostname"},          // forbidden host code point
                    InvalidCase{"https://[\\:\\:g]", "hostname"},             // not an IPv6 address
                    InvalidCase{"ht tp://example.com", "protocol"}));         // not a scheme

// A regexp group that ECMAScript rejects, or that would not mean the same to a linear-time engine.
TEST(InvalidPatternTest, RegexpGroupErrorsSayWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"/((?:a)\\1)", "back-references are not supported"},
      {"/((?<n>a)\\k<n>)", "back-references are not supported"},
      {"/((?=a)a)", "look-ahead and look-behind assertions are not supported"},
      {"/((?<!a)b)", "look-ahead and look-behind assertions are not supported"},
      {"/((?i)a)", "must be \"(?:\" or a named group"},
      {"/((?<n>a)(?<n>b))", "the group name \"n\" is used twice"},
      {"/(a{2)", "'{' must start a repetition count"},
      {"/(a{1001})", "above 1000"},
      {"/(a**)", "'*' has nothing to repeat"},
      {"/(a])", "']' that closes no class"},
      {"/([[a]])", "nested classes"},
      {"/([a&&b])", "class intersection"},
      {"/([z-a])", "out of order"},
      {"/(\\A)", "\\A is not an escape"},
      {"/(\\p{Letter})", "\\p{Letter} is not supported"},
  };
  for (const auto& [pathname, reason] : cases) {
    auto pattern = UrlPattern::compile(std::string("https://e.example") + pathname);
    ASSERT_FALSE(pattern.has_value()) << pathname << " compiled";
    EXPECT_NE(pattern.error().message.find(reason), std::string::npos) << pattern.error().message;
    EXPECT_NE(pattern.error().message.find("pathname"), std::string::npos) << pattern.error().message;
  }
}

TEST(InvalidPatternTest, InitErrors) {
  EXPECT_FALSE(UrlPattern::compile(UrlPattern::Init{.base_url = "not a URL"}).has_value());
  EXPECT_FALSE(UrlPattern::compile(UrlPattern::Init{.hostname = "a\\:b"}).has_value());
  EXPECT_FALSE(UrlPattern::compile(UrlPattern::Init{.port = "abc"}).has_value());
  EXPECT_FALSE(UrlPattern::compile(UrlPattern::Init{.pathname = "/(a"}).has_value());
}

}  // namespace
}  // namespace base
