/*
 * Tests reading an update manifest from JSON and building the URLs around it.
 * parse_update_manifest accepts either a dynamic form, with top-level url and signature, or a
 * static form, with a platforms object, and reports each fault with a fixed message. platform_keys
 * and choose_platform then pick the entry for this system, trying a bundle-specific key before the
 * generic one. endpoint_url and version_text_for_url fill the update endpoint's placeholders with
 * a percent-encoded version.
 */
#include "pane/plugins/updater/manifest.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using pane::updater::parse_update_manifest;

// The bundle-specific key comes before the generic one, so a deb build prefers its own entry.
const std::vector<std::string> deb_keys = {"linux-x86_64-deb", "linux-x86_64"};

// The signature is derived from the url, so a test can tell from the signature alone which entry
// was chosen.
json entry(const std::string& url) { return {{"url", url}, {"signature", "sig of " + url}}; }

// Every leading "v" is dropped, so "vv0.2.1" reads as 0.2.1, and "name" is accepted in place of
// "version".
TEST(UpdateManifest, ReadsTheVersionWithoutLeadingVsUnderEitherName) {
  const std::pair<json, std::string> rows[] = {
      {{{"version", "0.2.1"}}, "0.2.1"},
      {{{"version", "v0.2.1"}}, "0.2.1"},
      {{{"version", "vv0.2.1"}}, "0.2.1"},
      {{{"name", "v1.0.0-beta.2+build.7"}}, "1.0.0-beta.2+build.7"},
  };
  for (auto [document, version] : rows) {
    // Top-level url and signature make each row a valid dynamic-form manifest, so only the version
    // decides the outcome.
    document["url"] = "https://dl.example/p.deb";
    document["signature"] = "c2ln";
    const auto manifest = parse_update_manifest(document);
    ASSERT_TRUE(manifest) << document << ": " << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), version) << document;
  }
}

// Messages are matched by prefix, so the parser's detail after the colon is not pinned. A two-part
// "0.2" and a bare "v", which is empty once the v is dropped, are invalid values, while a number
// is an invalid type. Giving both version and name counts as a duplicate.
TEST(UpdateManifest, RefusesInvalidDocumentsWithTheirTexts) {
  const json platforms = {{"linux-x86_64", entry("https://dl.example/a.deb")}};
  // In the dynamic form, url is checked before signature, a null url counts as missing, and a
  // relative url is refused. In the static form, every platform entry must be complete, even one
  // for another system. A platform given as a plain string, or platforms given as an array, is the
  // wrong type.
  const std::pair<json, std::string> rows[] = {
      {{{"url", "https://dl.example/p"}, {"signature", "s"}}, "missing field `version`"},
      {{{"version", "0.2"}, {"platforms", platforms}}, "invalid value for `version`: "},
      {{{"version", "v"}, {"platforms", platforms}}, "invalid value for `version`: "},
      {{{"version", 2}, {"platforms", platforms}}, "invalid type for `version`"},
      {{{"version", "1.0.0"}, {"name", "1.0.0"}, {"platforms", platforms}}, "duplicate field `version`"},
      {{{"version", "1.0.0"}, {"pub_date", "2020-13-01T00:00:00Z"}, {"platforms", platforms}},
       "invalid value for `pub_date`: month out of range"},
      {{{"version", "1.0.0"}, {"pub_date", "yesterday"}, {"platforms", platforms}}, "invalid value for `pub_date`: "},
      {{{"version", "1.0.0"}, {"notes", 5}, {"platforms", platforms}}, "invalid type for `notes`"},
      // Dynamic form: url is tested before signature.
      {{{"version", "1.0.0"}}, "the `url` field was not set on the updater response"},
      {{{"version", "1.0.0"}, {"signature", "s"}}, "the `url` field was not set on the updater response"},
      {{{"version", "1.0.0"}, {"url", nullptr}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {{{"version", "1.0.0"}, {"url", "https://dl.example/p"}},
       "the `signature` field was not set on the updater response"},
      {{{"version", "1.0.0"}, {"url", "/p.deb"}, {"signature", "s"}}, "invalid value for `url`: `/p.deb`"},
      // Static form: every entry must be whole, also one for another system.
      {{{"version", "1.0.0"},
        {"platforms", {{"linux-x86_64", entry("https://dl.example/a.deb")},
                       {"darwin-aarch64", {{"url", "https://dl.example/b"}}}}}},
       "missing field `signature` for platform `darwin-aarch64`"},
      {{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}},
       "missing field `url` for platform `linux-x86_64`"},
      {{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://d/p"}, {"signature", 1}}}}}},
       "invalid type for `signature`"},
      {{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", "https://d/p"}}}}, "invalid type for platform"},
      {{{"version", "1.0.0"}, {"platforms", json::array()}}, "invalid type for `platforms`"},
      {json::array(), "invalid type for the update manifest"},
  };
  for (const auto& [document, message] : rows) {
    const auto manifest = parse_update_manifest(document);
    ASSERT_FALSE(manifest) << document;
    EXPECT_TRUE(manifest.error().message.starts_with(message)) << document << ": " << manifest.error().message;
  }
}

// Accepted: lower-case t and z, a space in place of T, fractional seconds, a second of 60, a
// -11:30 offset, and 29 February 2000. Refused: 29 February in 2023 and in 1900 (a century year
// not divisible by 400), 31 April, hour 24, minute 60, second 61, a dot without digits, an offset
// without a colon or with hour 24, trailing text, a two-digit year, a one-digit month, and the
// empty string.
TEST(UpdateManifest, ChecksPubDateAsRfc3339) {
  for (const std::string text : {"2020-06-22T19:25:57Z", "2020-06-22t19:25:57.123456z", "2020-06-22 19:25:57+02:00",
                                 "2024-02-29T23:59:60-11:30", "2000-02-29T00:00:00Z"}) {
    EXPECT_TRUE(pane::updater::check_rfc3339_date_time(text)) << text;
    // An empty platforms object is enough for the manifest to parse, so only the date is under
    // test.
    EXPECT_TRUE(parse_update_manifest({{"version", "1.0.0"}, {"pub_date", text}, {"platforms", json::object()}}))
        << text;
  }
  for (const std::string text :
       {"2020-06-22", "2020-06-22T19:25:57", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2020-04-31T00:00:00Z",
        "2020-06-22T24:00:00Z", "2020-06-22T19:60:00Z", "2020-06-22T19:25:61Z", "2020-06-22T19:25:57.Z",
        "2020-06-22T19:25:57+0200", "2020-06-22T19:25:57+24:00", "2020-06-22T19:25:57Zx", "20-06-22T19:25:57Z",
        "2020-6-22T19:25:57Z", ""})
    EXPECT_FALSE(pane::updater::check_rfc3339_date_time(text)) << text;
  // Null is the same as no date.
  EXPECT_TRUE(parse_update_manifest({{"version", "1.0.0"}, {"pub_date", nullptr}, {"platforms", json::object()}}));
}

TEST(UpdateManifest, ChoosesTheFirstServedPlatformKey) {
  // The keys are "<os>-<arch>-<kind>" and then "<os>-<arch>"; without a kind, only the generic key
  // remains.
  EXPECT_EQ(pane::updater::platform_keys("linux", "x86_64", "deb"), deb_keys);
  EXPECT_EQ(pane::updater::platform_keys("linux", "x86_64", std::nullopt), std::vector<std::string>{"linux-x86_64"});

  const json both = {{"linux-x86_64", entry("https://dl.example/generic")},
                     {"linux-x86_64-deb", entry("https://dl.example/deb")}};
  struct Row {
    json document;
    std::vector<std::string> keys;
    std::string url;  // "" when the choice fails
  };
  // choose_platform walks the keys in order and returns the first one present in platforms, so the
  // same document gives the deb entry for deb_keys and the generic entry for {"linux-x86_64"}.
  // When platforms is present, the top-level url and signature are ignored, even a url of the
  // wrong type. Without platforms, the top-level pair answers for any keys. Platforms sharing no
  // key with the list give no choice.
  const Row rows[] = {
      {{{"version", "1.0.0"}, {"platforms", both}}, deb_keys, "https://dl.example/deb"},
      {{{"version", "1.0.0"}, {"platforms", both}}, {"linux-x86_64"}, "https://dl.example/generic"},
      {{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", entry("https://dl.example/generic")}}}}, deb_keys,
       "https://dl.example/generic"},
      // The static form wins over top-level url and signature, which are then not even read.
      {{{"version", "1.0.0"},
        {"platforms", {{"linux-x86_64-deb", entry("https://dl.example/deb")}}},
        {"url", 7},
        {"signature", "top"}},
       deb_keys,
       "https://dl.example/deb"},
      {{{"version", "1.0.0"}, {"url", "https://dl.example/any"}, {"signature", "sig of https://dl.example/any"}},
       deb_keys,
       "https://dl.example/any"},
      {{{"version", "0.0.1"}, {"platforms", {{"windows-x86_64", entry("https://dl.example/w")}}}}, deb_keys, ""},
      {{{"version", "1.0.0"}, {"platforms", json::object()}}, {"linux-x86_64"}, ""},
  };
  for (const auto& row : rows) {
    const auto manifest = parse_update_manifest(row.document);
    ASSERT_TRUE(manifest) << row.document << ": " << manifest.error().message;
    const auto chosen = pane::updater::choose_platform(*manifest, row.keys);
    if (row.url.empty()) {
      ASSERT_FALSE(chosen) << row.document;
      continue;
    }
    ASSERT_TRUE(chosen) << row.document << ": " << chosen.error().message;
    EXPECT_EQ(chosen->url.href(), row.url) << row.document;
    EXPECT_EQ(chosen->signature, "sig of " + row.url) << row.document;
  }

  const auto other = parse_update_manifest({{"version", "1.0.0"}, {"platforms", {{"darwin-x86_64", entry("https://d/")}}}});
  ASSERT_TRUE(other);
  // The error lists the tried keys in order, each quoted, inside brackets.
  EXPECT_EQ(pane::updater::choose_platform(*other, deb_keys).error().message,
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  EXPECT_EQ(pane::updater::choose_platform(*other, {"linux-x86_64"}).error().message,
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

// Every occurrence of {{target}}, {{arch}}, {{current_version}} and {{bundle_type}} is filled, in
// the path as well as the query, and a "+" in the version becomes %2B. Single braces, or "{{ arch
// }}" with spaces, are not placeholders; they stay as text and come out percent-encoded.
TEST(UpdateManifest, FillsTheEndpointPlaceholdersInPathAndQuery) {
  struct Row {
    std::string endpoint;
    std::string version;
    std::string kind;
    std::string expected;
  };
  const Row rows[] = {
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}", "0.2.0", "deb",
       "https://u.example/linux/x86_64/0.2.0?kind=deb"},
      {"https://u.example/{{current_version}}/{{current_version}}?v={{current_version}}&t={{target}}",
       "1.0.0-rc.1+build.5", "unknown", "https://u.example/1.0.0-rc.1%2Bbuild.5/1.0.0-rc.1%2Bbuild.5"
                                        "?v=1.0.0-rc.1%2Bbuild.5&t=linux"},
      {"https://u.example/releases/update.json", "0.2.0", "deb", "https://u.example/releases/update.json"},
      {"https://u.example/{target}/{{ arch }}/{{bundle_type}}", "0.2.0", "rpm",
       "https://u.example/%7Btarget%7D/%7B%7B%20arch%20%7D%7D/rpm"},
  };
  for (const auto& row : rows) {
    const auto endpoint = base::Url::parse(row.endpoint);
    ASSERT_TRUE(endpoint) << row.endpoint;
    // target and arch are passed explicitly, so the expected URLs do not depend on the host
    // running the test.
    const auto url = pane::updater::endpoint_url(*endpoint, *base::SemVer::parse(row.version), "linux", "x86_64",
                                                 row.kind);
    ASSERT_TRUE(url) << row.endpoint << ": " << url.error().message;
    EXPECT_EQ(url->href(), row.expected) << row.endpoint;
  }
}

// The "+" before the build part becomes %2B, the control bytes 0x01 and 0x7F become %01 and %7F,
// and each of the two non-ASCII bytes becomes its own %XX, while the space and "~" stay as they
// are.
TEST(UpdateManifest, PercentEncodesControlsPlusAndNonAsciiInTheVersionText) {
  base::SemVer version{1, 2, 3, "beta", "x"};
  EXPECT_EQ(pane::updater::version_text_for_url(version), "1.2.3-beta%2Bx");
  version.build = "a\x01\x7f\xc3\xa9 ~";
  EXPECT_EQ(pane::updater::version_text_for_url(version), "1.2.3-beta%2Ba%01%7F%C3%A9 ~");
}

}  // namespace
