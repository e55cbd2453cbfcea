#include "base/url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using base::Url;
using nlohmann::json;

// ---- The WHATWG URL conformance cases (web-platform-tests' urltestdata.json)

struct WptCase {
  std::size_t index;  // position among the cases of the file, for the test name
  json data;
};

// Cases left out on purpose, with the reason.
struct Skip {
  const char* input;
  const char* reason;
};
// This snapshot of the cases predates the URL Standard that we follow on two points.
constexpr const char* ascii_domain_lowercased =
    "the domain parser now lowercases an ASCII domain whatever ToASCII says (its step 5)";
constexpr const char* caret_in_path_set = "the path percent-encode set now holds U+005E (^)";
const Skip skipped_cases[] = {
    {"http://a.b.c.xn--pokxncvks", ascii_domain_lowercased},
    {"http://10.0.0.xn--pokxncvks", ascii_domain_lowercased},
    {"http://a.b.c.XN--pokxncvks", ascii_domain_lowercased},
    {"http://a.b.c.Xn--pokxncvks", ascii_domain_lowercased},
    {"http://10.0.0.XN--pokxncvks", ascii_domain_lowercased},
    {"http://10.0.0.xN--pokxncvks", ascii_domain_lowercased},
    {"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", caret_in_path_set},
    {"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", caret_in_path_set},
};

// The file escapes lone surrogates, which a USVString (the URL API's argument type) turns into
// U+FFFD; so does this, before a JSON parser that rejects them sees the text.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto surrogate_at = [&](std::size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return value >= low && value <= high;
  };
  std::string output;
  output.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      output.push_back(text[i]);
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      output.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      output.append("\\uFFFD");
      i += 5;
    } else {
      output.append(text, i, 2);  // any other escape, "\\" included
      ++i;
    }
  }
  return output;
}

constexpr const char* wpt_data_path = TEST_DATA_DIR "/wpt/urltestdata.json";

std::vector<WptCase> load_wpt_cases() {
  std::ifstream file(wpt_data_path);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const json all = json::parse(replace_lone_surrogate_escapes(text), nullptr, /*allow_exceptions=*/false);
  std::vector<WptCase> cases;
  if (!all.is_array()) return cases;
  for (const auto& entry : all)
    if (entry.is_object()) cases.push_back({cases.size(), entry});  // the strings between them are comments
  return cases;
}

const std::vector<WptCase>& wpt_cases() {
  static const std::vector<WptCase> cases = load_wpt_cases();
  return cases;
}

// The data travels with the sources: a clone has nothing beside it to read.
TEST(UrlWptData, IsThere) {
  const auto source = std::filesystem::weakly_canonical(SOURCE_DIR).string() + "/";
  EXPECT_TRUE(std::filesystem::weakly_canonical(wpt_data_path).string().starts_with(source)) << wpt_data_path;
  EXPECT_EQ(wpt_cases().size(), 601U) << wpt_data_path;
}

class UrlWpt : public testing::TestWithParam<WptCase> {};

TEST_P(UrlWpt, ParsesAsExpected) {
  const json& expected = GetParam().data;
  const std::string input = expected.at("input");
  for (const auto& skip : skipped_cases)
    if (input == skip.input) GTEST_SKIP() << skip.reason;

  std::optional<Url> url;
  if (expected.at("base").is_null()) url = Url::parse(input);
  else url = Url::parse(input, expected.at("base").get<std::string>());

  if (expected.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), expected.at("href"));
  EXPECT_EQ(url->protocol(), expected.at("protocol"));
  EXPECT_EQ(url->username(), expected.at("username"));
  EXPECT_EQ(url->password(), expected.at("password"));
  EXPECT_EQ(url->host(), expected.at("host"));
  EXPECT_EQ(url->hostname(), expected.at("hostname"));
  EXPECT_EQ(url->port(), expected.at("port"));
  EXPECT_EQ(url->pathname(), expected.at("pathname"));
  EXPECT_EQ(url->search(), expected.at("search"));
  EXPECT_EQ(url->hash(), expected.at("hash"));
  if (expected.contains("origin")) {
    EXPECT_EQ(url->origin(), expected.at("origin"));
  }
  // The serialization parses back to itself.
  const auto reparsed = Url::parse(url->href());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(reparsed->href(), url->href());
}

std::string wpt_case_name(const testing::TestParamInfo<WptCase>& info) {
  return "case_" + std::to_string(info.param.index);
}

// Shown by gtest when a case fails: the input and base of the data rather than bytes.
void PrintTo(const WptCase& c, std::ostream* out) {
  *out << "input " << c.data.at("input").dump() << " base " << c.data.at("base").dump();
}

INSTANTIATE_TEST_SUITE_P(Conformance, UrlWpt, testing::ValuesIn(wpt_cases()), wpt_case_name);

// ---- Hosts

// 128 KB of combining marks in two canonically equivalent spellings: out of canonical order, and
// sorted with the first mark composed into the letter, as normalization form C writes both.
TEST(UrlHost, LongRunOfCombiningMarksNormalizes) {
  constexpr std::size_t pairs = 32 * 1024;
  std::string scrambled = "https://a";
  std::string sorted = "https://\xC3\xA1";  // U+00E1
  for (std::size_t i = 0; i < pairs; ++i) scrambled += "\xCC\x81\xCC\x96";  // U+0301 (class 230), U+0316 (220)
  for (std::size_t i = 0; i < pairs; ++i) sorted += "\xCC\x96";
  for (std::size_t i = 1; i < pairs; ++i) sorted += "\xCC\x81";
  const auto url = Url::parse(scrambled + "/");
  const auto equivalent = Url::parse(sorted + "/");
  ASSERT_TRUE(url.has_value());
  ASSERT_TRUE(equivalent.has_value());
  EXPECT_TRUE(url->hostname().starts_with("xn--")) << url->hostname().substr(0, 40);
  EXPECT_EQ(url->hostname(), equivalent->hostname());
  // The serialization decodes to a label in normalization form C again.
  const auto reparsed = Url::parse(url->href());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(reparsed->href(), url->href());
}

// ---- Setters with the state override. Each row starts from `url`, sets one value and tells
// whether the standard takes it and what the URL is afterwards.

using Setter = bool (Url::*)(std::string_view);

struct SetterCase {
  const char* url;
  Setter setter;
  const char* value;
  bool accepted;
  const char* href;
};

TEST(UrlSetters, FollowTheStateOverride) {
  const SetterCase cases[] = {
      // protocol: no switch between special and non-special, none into file with credentials or port
      {"http://example.com:443/", &Url::set_protocol, "https", true, "https://example.com/"},
      {"http://example.com/", &Url::set_protocol, "wss:ignored", true, "wss://example.com/"},
      {"http://example.com/", &Url::set_protocol, "foo", false, "http://example.com/"},
      {"foo://example.com/", &Url::set_protocol, "http", false, "foo://example.com/"},
      {"http://user@example.com/", &Url::set_protocol, "file", false, "http://user@example.com/"},
      {"file:///tmp/x", &Url::set_protocol, "http", false, "file:///tmp/x"},
      {"http://example.com/", &Url::set_protocol, "ht tp", false, "http://example.com/"},
      // username and password: percent-encoded with the userinfo set; not where there is no host
      {"http://example.com/", &Url::set_username, "a b@c:d", true, "http://a%20b%40c%3Ad@example.com/"},
      {"http://u@example.com/", &Url::set_password, "p\tw/", true, "http://u:p%09w%2F@example.com/"},
      {"file:///tmp/x", &Url::set_username, "a", false, "file:///tmp/x"},
      {"sc:opaque", &Url::set_password, "a", false, "sc:opaque"},
      // host and hostname: the port goes with host only; the host part sticks when the port fails
      {"http://example.com/p", &Url::set_host, "EXAMPLE.org:8080", true, "http://example.org:8080/p"},
      {"http://example.com:81/p", &Url::set_host, "example.org", true, "http://example.org:81/p"},
      {"http://example.com/", &Url::set_host, "example.org:99999", false, "http://example.org/"},
      {"http://example.com/", &Url::set_hostname, "example.org:8080", false, "http://example.com/"},
      {"http://example.com/", &Url::set_host, "", false, "http://example.com/"},
      {"sc://u@example.com/", &Url::set_host, "", false, "sc://u@example.com/"},
      {"sc://example.com/", &Url::set_host, "", true, "sc:///"},
      {"file://example.com/x", &Url::set_hostname, "localhost", true, "file:///x"},
      {"mailto:someone", &Url::set_host, "example.com", false, "mailto:someone"},
      // port: digits up to the first other code point; the default port is none
      {"http://example.com:81/", &Url::set_port, "80", true, "http://example.com/"},
      {"http://example.com/", &Url::set_port, "8080stuff", true, "http://example.com:8080/"},
      {"http://example.com:81/", &Url::set_port, "", true, "http://example.com/"},
      {"http://example.com/", &Url::set_port, "x1", false, "http://example.com/"},
      {"http://example.com/", &Url::set_port, "65536", false, "http://example.com/"},
      {"file://host/", &Url::set_port, "8080", false, "file://host/"},
      // pathname: a path of its own, with "?" and "#" as path code points
      {"http://example.com/a/b", &Url::set_pathname, "x y/../z", true, "http://example.com/z"},
      {"http://example.com/", &Url::set_pathname, "?q#f", true, "http://example.com/%3Fq%23f"},
      {"sc:/a/b", &Url::set_pathname, "", true, "sc:/"},
      {"sc:/a/b", &Url::set_pathname, "//x", true, "sc:/.//x"},
      {"mailto:someone", &Url::set_pathname, "/x", false, "mailto:someone"},
      // search and hash: one leading "?" or "#" dropped; empty removes the component
      {"http://example.com/", &Url::set_search, "?a b#c'", true, "http://example.com/?a%20b%23c%27"},
      {"sc://example.com/", &Url::set_search, "a'b", true, "sc://example.com/?a'b"},
      {"http://example.com/?x#f", &Url::set_search, "", true, "http://example.com/#f"},
      {"http://example.com/", &Url::set_search, "?", true, "http://example.com/?"},
      {"http://example.com/", &Url::set_hash, "##a`b", true, "http://example.com/##a%60b"},
      {"http://example.com/#f", &Url::set_hash, "", true, "http://example.com/"},
      // href: a whole new URL, or nothing changes
      {"http://example.com/", &Url::set_href, "https://other.example/x", true, "https://other.example/x"},
      {"http://example.com/", &Url::set_href, "relative", false, "http://example.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " <- \"" + c.value + "\"");
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(((*url).*(c.setter))(c.value), c.accepted);
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(UrlSetters, StateOverrideOnANewUrlRecord) {
  // URL pattern canonicalisation: the parser alone on a dummy URL, without the setters' checks.
  Url dummy;
  EXPECT_TRUE(dummy.parse_with_state_override("8080", Url::StateOverride::port));
  EXPECT_EQ(dummy.port(), "8080");
  EXPECT_FALSE(dummy.parse_with_state_override("a:b", Url::StateOverride::hostname));
  EXPECT_TRUE(dummy.parse_with_state_override("Ex%41mple", Url::StateOverride::hostname));
  EXPECT_EQ(dummy.hostname(), "Ex%41mple");  // the dummy is not special: an opaque host
  Url query;
  EXPECT_TRUE(query.parse_with_state_override("a b#c", Url::StateOverride::query));
  EXPECT_EQ(query.search(), "?a%20b%23c");
  Url opaque;
  EXPECT_TRUE(opaque.parse_with_state_override("x y?z", Url::StateOverride::opaque_path));
  EXPECT_EQ(opaque.pathname(), "x y");
  EXPECT_EQ(opaque.search(), "?z");
}

}  // namespace
