/*
 * Checks how updater and deep-link settings are read from JSON, and how the start link is chosen
 * from the program's arguments. Both read_updater_settings and read_deep_link_settings return
 * either the settings or an error whose message the tests compare. The rejection tests accept any
 * message that begins with the expected text. start_link takes the argument list and the deep-link
 * settings and yields at most one parsed link.
 */
#include "pane/plugins/deep_link/settings.hpp"
#include "pane/plugins/updater/settings.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using pane::deep_link::read_deep_link_settings;
using pane::updater::read_updater_settings;

// Each "dangerous" switch is accepted in both camelCase and kebab-case spelling, and unknown
// members are ignored. Without those members, endpoints stays empty, the switches stay false and
// windows stays absent.
TEST(UpdaterSettings, ReadsKeyAndSwitchesInBothSpellings) {
  struct Case {
    json value;
    bool insecure, invalid_certs, invalid_hostnames;
  };
  const Case cases[] = {
      {json{{"pubkey", "KEY"}}, false, false, false},
      {json{{"pubkey", "KEY"}, {"dangerousInsecureTransportProtocol", true}}, true, false, false},
      {json{{"pubkey", "KEY"}, {"dangerous-insecure-transport-protocol", true}}, true, false, false},
      {json{{"pubkey", "KEY"}, {"dangerousAcceptInvalidCerts", true}}, false, true, false},
      {json{{"pubkey", "KEY"}, {"dangerous-accept-invalid-certs", true}}, false, true, false},
      {json{{"pubkey", "KEY"}, {"dangerousAcceptInvalidHostnames", true}}, false, false, true},
      {json{{"pubkey", "KEY"}, {"dangerous-accept-invalid-hostnames", true}, {"unknownMember", json::array({1, 2})}},
       false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto settings = read_updater_settings(c.value);
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    EXPECT_EQ(settings->pubkey, "KEY");
    EXPECT_TRUE(settings->endpoints.empty());
    EXPECT_EQ(settings->dangerous_insecure_transport_protocol, c.insecure);
    EXPECT_EQ(settings->dangerous_accept_invalid_certs, c.invalid_certs);
    EXPECT_EQ(settings->dangerous_accept_invalid_hostnames, c.invalid_hostnames);
    EXPECT_FALSE(settings->windows.has_value());
  }

  // A windows object is read into install_mode and installer_args.
  const auto windows = read_updater_settings(
      json{{"pubkey", "KEY"}, {"windows", {{"installMode", "passive"}, {"installerArgs", {"/S"}}}}});
  ASSERT_TRUE(windows.has_value()) << windows.error().message;
  ASSERT_TRUE(windows->windows.has_value());
  EXPECT_EQ(windows->windows->install_mode, "passive");
  EXPECT_EQ(windows->windows->installer_args, std::vector<std::string>{"/S"});
}

TEST(UpdaterSettings, RejectsMissingOrMistypedMembers) {
  struct Case {
    json value;
    const char* message;
  };
  // A null value and an empty object both report the missing pubkey. Giving both spellings of one
  // switch is refused as a duplicate named by its camelCase spelling.
  const Case cases[] = {
      {nullptr, "missing field `pubkey`"},  // a plug-in that needs settings and got none
      {json::object(), "missing field `pubkey`"},
      {json{{"endpoints", json::array()}}, "missing field `pubkey`"},
      {json{{"pubkey", 1}}, "invalid type for `pubkey`: expected a text, found a number"},
      {json{{"pubkey", "KEY"}, {"endpoints", "https://a.example/u.json"}},
       "invalid type for `endpoints`: expected a list of texts, found a text"},
      {json{{"pubkey", "KEY"}, {"endpoints", {1}}},
       "invalid type for `endpoints`: expected a list of texts, found a number"},
      {json{{"pubkey", "KEY"}, {"dangerousAcceptInvalidCerts", "yes"}},
       "invalid type for `dangerousAcceptInvalidCerts`: expected a boolean, found a text"},
      {json{{"pubkey", "KEY"}, {"dangerousAcceptInvalidCerts", true}, {"dangerous-accept-invalid-certs", true}},
       "duplicate field `dangerousAcceptInvalidCerts`"},
      {json{{"pubkey", "KEY"}, {"windows", {{"installerArgs", "/S"}}}},
       "invalid type for `installerArgs`: expected a list of texts, found a text"},
      {json::array(), "invalid type for updater settings: expected an object, found a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto settings = read_updater_settings(c.value);
    ASSERT_FALSE(settings.has_value());
    // rfind(message, 0) returns 0 only when the error begins with the expected text, so a message
    // may add more detail after it.
    EXPECT_EQ(settings.error().message.rfind(c.message, 0), 0u) << settings.error().message;
  }
}

TEST(UpdaterSettings, DemandsHttpsEndpointsUnlessInsecureTransportIsAllowed) {
  struct Case {
    std::vector<std::string> endpoints;
    bool insecure_allowed;
    const char* error;  // nullptr: reads
  };
  const std::string insecure(pane::updater::insecure_endpoint_error);
  const Case cases[] = {
      {{"https://storage.example/ombrelta-public/releases/update.json"}, false, nullptr},
      {{"https://a.example/{{target}}/{{current_version}}", "HTTPS://b.example/u.json"}, false, nullptr},
      {{"https://a.example/u.json", "http://b.example/u.json"}, false, insecure.c_str()},
      {{"ftp://a.example/u.json"}, false, insecure.c_str()},
      {{"httpss://a.example/u.json"}, false, insecure.c_str()},
      {{"http://127.0.0.1:8080/u.json", "file:///tmp/u.json"}, true, nullptr},
      {{"https://a.example/u.json", "not a url"}, false, "invalid value for `endpoints`: `not a url` is not a valid URL"},
      {{"/relative/update.json"}, true, "invalid value for `endpoints`: `/relative/update.json` is not a valid URL"},
  };
  for (const auto& c : cases) {
    // The last endpoint is the one each case varies, so it names the case.
    SCOPED_TRACE(c.endpoints.back());
    json value{{"pubkey", "KEY"}, {"endpoints", c.endpoints}};
    if (c.insecure_allowed) value["dangerousInsecureTransportProtocol"] = true;
    const auto settings = read_updater_settings(value);
    if (c.error) {
      ASSERT_FALSE(settings.has_value());
      EXPECT_EQ(settings.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    ASSERT_EQ(settings->endpoints.size(), c.endpoints.size());
    // Endpoints are kept parsed and in order. Each is compared with base::Url::parse of the same
    // text.
    for (std::size_t i = 0; i < c.endpoints.size(); ++i)
      EXPECT_EQ(settings->endpoints[i], *base::Url::parse(c.endpoints[i]));
  }
}

TEST(DeepLinkSettings, ReadsOneRecordOrAList) {
  // A null value is not an error. It reads as no settings, an empty inner optional.
  const auto none = read_deep_link_settings(nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const auto program = read_deep_link_settings(json::parse(R"({"desktop": {"schemes": ["ombrelta"]}})"));
  ASSERT_TRUE(program.has_value()) << program.error().message;
  ASSERT_TRUE(program->has_value());
  ASSERT_EQ((*program)->desktop.size(), 1u);
  EXPECT_EQ((*program)->desktop[0].schemes, std::vector<std::string>{"ombrelta"});
  EXPECT_TRUE((*program)->desktop[0].domains.empty());
  // A single object under "desktop" becomes a list of one entry. Absent name, role and mobile stay
  // empty.
  EXPECT_FALSE((*program)->desktop[0].name || (*program)->desktop[0].role || (*program)->mobile);

  const auto list = read_deep_link_settings(json::parse(R"({"desktop": [
      {"schemes": ["a", "b"], "domains": ["a.example"], "name": "A", "role": "Viewer"},
      {"schemes": ["c"], "role": "QLGenerator"}], "mobile": [{"host": "m.example"}]})"));
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ((*list)->desktop.size(), 2u);
  EXPECT_EQ((*list)->desktop[0].domains, std::vector<std::string>{"a.example"});
  EXPECT_EQ((*list)->desktop[0].name, "A");
  EXPECT_EQ((*list)->desktop[0].role, pane::deep_link::AppRole::viewer);
  EXPECT_EQ((*list)->desktop[1].role, pane::deep_link::AppRole::ql_generator);
  EXPECT_TRUE((*list)->mobile.has_value());

  // An empty object does give settings, but with no desktop entries.
  const auto empty = read_deep_link_settings(json::object());
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->desktop.empty());
}

TEST(DeepLinkSettings, RejectsMistypedMembers) {
  struct Case {
    const char* json_text;
    const char* message;
  };
  // Role names are matched exactly, so "viewer" is refused. Entry indexes count from 0, so "entry
  // 1" is the second element.
  const Case cases[] = {
      {R"("ombrelta")", "invalid type for deep-link settings: expected an object, found a text"},
      {R"({"desktop": "ombrelta"})",
       "invalid type for `desktop`: expected a protocol object or a list of them, found a text"},
      {R"({"desktop": {"schemes": "ombrelta"}})",
       "invalid type for `schemes`: expected a list of texts, found a text"},
      {R"({"desktop": [{"schemes": ["a"]}, 3]})", "invalid type for `desktop` entry 1: expected an object"},
      {R"({"desktop": {"role": "Owner"}})",
       "invalid value for `role`: expected one of `Editor`, `Viewer`, `Shell`, `QLGenerator`"},
      {R"({"desktop": {"role": "viewer"}})", "invalid value for `role`"},
      {R"({"desktop": {"name": false}})", "invalid type for `name`: expected a text, found a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    const auto settings = read_deep_link_settings(json::parse(c.json_text));
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().message.rfind(c.message, 0), 0u) << settings.error().message;
  }
}

// A link comes back only when there is exactly one argument, it parses as an absolute URL, and its
// scheme equals one of the configured schemes. The parser lowers the argument's scheme, but
// configured schemes are compared as written, so "Mixed" never matches. Settings with no desktop
// entries give no link.
TEST(DeepLinkStartLink, TakesExactlyOneArgumentOfAConfiguredScheme) {
  pane::deep_link::DeepLinkSettings settings;
  settings.desktop = {{.schemes = {"other"}}, {.schemes = {"ombrelta", "Mixed"}}};
  struct Case {
    std::vector<std::string> args;
    const char* link;  // nullptr: none
  };
  const Case cases[] = {
      {{"ombrelta://open/item?id=1"}, "ombrelta://open/item?id=1"},
      {{"OMBRELTA://open"}, "ombrelta://open"},  // the parser lowers the scheme
      {{"ombrelta:payload"}, "ombrelta:payload"},
      {{"other://x"}, "other://x"},
      {{}, nullptr},
      {{"ombrelta://open", "--second"}, nullptr},
      {{"--flag", "ombrelta://open"}, nullptr},
      {{"https://ombrelta.example/"}, nullptr},
      {{"mixed://x"}, nullptr},  // configured "Mixed" never equals a parsed, lower-case scheme
      {{"ombrelta"}, nullptr},   // not an absolute URL
      {{"ombrelta-x://open"}, nullptr},
      {{""}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front());
    const auto link = pane::deep_link::start_link(c.args, settings);
    if (!c.link) {
      // gtest builds the streamed message only when the expectation fails, so link->href() runs
      // only when a link was returned.
      EXPECT_FALSE(link.has_value()) << link->href();
      continue;
    }
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->href(), c.link);
  }
  EXPECT_FALSE(pane::deep_link::start_link({"ombrelta://open"}, {}).has_value());
}

}  // namespace
