/*
 * Tests how the program turns the deep-link plug-in's new-URL announcements into its own deep-link
 * event, using an app built with only that plug-in and no window. The fixture records every
 * payload sent on the program's event, so each test checks what was forwarded by reading that
 * list. One test feeds payloads straight to the handler: only a JSON array made up entirely of
 * absolute URLs is forwarded, normalised, and anything else sends nothing. Other tests check that
 * the installed listener forwards only announcements made after it is installed, and that
 * listening dies without the plug-in.
 */
#include "src/lib/deep_link.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/deep_link/listen.hpp"
#include "pane/plugins/plugins.hpp"

namespace {

using nlohmann::json;

// Each call builds a fresh detached app, so cases that need their own plug-in state do not share
// any.
pane::ApplicationHandle app_with_deep_link_plugin() {
  pane::AppBuilder builder;
  builder.plugins.push_back(pane::plugins::make_deep_link_plugin());
  return pane::testing::make_detached_app(std::move(builder));
}

class DeepLink : public ::testing::Test {
 protected:
  // The listener is registered in the constructor, so it is active before any test body runs;
  // every forwarded payload is parsed back into JSON for comparison.
  DeepLink() {
    (void)app.listen_event(ombrelta::DEEP_LINK_EVENT,
                           [this](const pane::Event& event) { sent.push_back(json::parse(event.payload)); });
  }
  pane::ApplicationHandle app = app_with_deep_link_plugin();
  std::vector<json> sent;
};

TEST_F(DeepLink, PassesAbsoluteUrlArraysOnSerialisedAndIgnoresEverythingElse) {
  struct Case {
    const char* name;
    std::string payload;
    // A case with a null value expects no event at all, which is different from "[]" being
    // forwarded.
    const char* links;  // JSON array sent on; nullptr: nothing sent
  };
  const Case cases[] = {
      {"one link, normalised", R"(["OMBRELTA://open/a b?q=1"])", R"(["ombrelta://open/a%20b?q=1"])"},
      {"special scheme: host lowered", R"(["HTTPS://Ombrelta.EXAMPLE:443/x"])", R"(["https://ombrelta.example/x"])"},
      {"several, in order, blanks around", " \t\r\n[\"ombrelta://b\", \"ombrelta:a\"] \n",
       R"(["ombrelta://b", "ombrelta:a"])"},
      {"empty array", "[]", "[]"},
      {"an object", R"({"url": "ombrelta://open"})", nullptr},
      {"a bare string", R"("ombrelta://open")", nullptr},
      {"a relative address", R"(["/open/item"])", nullptr},
      {"one relative among absolute ones", R"(["ombrelta://open", "item"])", nullptr},
      {"a number in the array", R"(["ombrelta://open", 1])", nullptr},
      {"trailing text", R"(["ombrelta://open"] x)", nullptr},
      {"a second array", "[][]", nullptr},
      {"byte-order mark before the array", "\xEF\xBB\xBF[]", nullptr},
      {"not JSON", "[\"ombrelta://open\"", nullptr},
      {"null", "null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the checks below see only what this payload produced.
    sent.clear();
    ombrelta::handle_deep_link(app, {std::string(pane::deep_link::NEW_URL_EVENT), c.payload});
    if (!c.links) {
      // The streamed message is evaluated only when the expectation fails, so front() is reached
      // only when something was sent.
      EXPECT_TRUE(sent.empty()) << sent.front();
      continue;
    }
    // ASSERT ends the whole test on a count mismatch, so front() below is never read from an empty
    // list.
    ASSERT_EQ(sent.size(), 1u);  // and with no main window, as here, still sent
    EXPECT_EQ(sent.front(), json::parse(c.links));
  }
}

TEST_F(DeepLink, ListenerTakesAnnouncementsEmittedAfterItIsInstalled) {
  ombrelta::install_deep_link_listener(app);
  ASSERT_TRUE(app.emit_event(pane::deep_link::NEW_URL_EVENT, json::array({"ombrelta://Open"})).has_value());
  // The emit itself succeeds; the listener receives the object but forwards nothing.
  ASSERT_TRUE(app.emit_event(pane::deep_link::NEW_URL_EVENT, json::object()).has_value());
  ASSERT_TRUE(app.emit_event(pane::deep_link::NEW_URL_EVENT, json::array()).has_value());
  // Only the two arrays arrive, in order, and "Open" keeps its case.
  EXPECT_EQ(sent, (std::vector<json>{json::array({"ombrelta://Open"}), json::array()}));
}

TEST(DeepLinkListener, FatalWithoutThePlugin) {
  // The threadsafe style re-runs the test binary for the death check, so the abort happens in a
  // child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The regex escapes the parentheses and matches the abort message given when plug-in state is
  // read before it was registered.
  EXPECT_DEATH(pane::deep_link::listen_deep_link_urls(pane::testing::make_detached_app(), [](const pane::Event&) {}),
               "state\\(\\) called before manage\\(\\) for ");
}

// The start link is the plug-in's current link; it is announced before setup listens, so the page
// only gets it by asking.
TEST_F(DeepLink, StartLinkIsTheCurrentLinkAndReachesNoLaterListener) {
  struct Case {
    std::vector<std::string> arguments;
    // Null means the plug-in holds no start link: two arguments, an unregistered scheme, a non-URL
    // or no arguments all give null.
    json current;  // what "get_current" answers
  };
  const Case cases[] = {
      {{"ombrelta://open/item?id=1"}, json::array({"ombrelta://open/item?id=1"})},
      {{"ombrelta://open/item", "--second"}, nullptr},
      {{"https://ombrelta.example/open"}, nullptr},
      {{"not a url"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    auto started = app_with_deep_link_plugin();
    // The arguments must be set before initialize below, because that is when the plug-in reads
    // them.
    started.core().process.arguments = c.arguments;
    std::vector<json> announced, sent_on;
    (void)started.listen_event(pane::deep_link::NEW_URL_EVENT,
                               [&](const pane::Event& event) { announced.push_back(json::parse(event.payload)); });
    (void)started.listen_event(ombrelta::DEEP_LINK_EVENT,
                               [&](const pane::Event& event) { sent_on.push_back(json::parse(event.payload)); });

    auto* plugin = started.core().find_plugin("deep-link");
    ASSERT_NE(plugin, nullptr);
    pane::PluginContext context{started, started.core().context, started.core().script_values};
    // Only "ombrelta" is registered, so the https argument is not taken as a link.
    ASSERT_TRUE(plugin->initialize(context, json::parse(R"({"desktop": {"schemes": ["ombrelta"]}})")).has_value());
    // Installed after initialize, so the start link announced during initialize cannot reach it.
    ombrelta::install_deep_link_listener(started);

    // The start link is announced exactly once when present and not at all otherwise.
    EXPECT_EQ(announced, c.current.is_null() ? std::vector<json>{} : std::vector<json>{c.current});
    EXPECT_TRUE(sent_on.empty());
    std::optional<json> answer;
    pane::CommandCall call{.command = "get_current",
                           .responder = pane::Responder([&](std::variant<pane::Answer, pane::CommandError> outcome) {
                             // Unpacks the JSON answer; an error outcome would make std::get
                             // throw.
                             answer = std::get<json>(std::get<pane::Answer>(outcome));
                           })};
    // True means the plug-in took the command; the responder has already run when this returns.
    ASSERT_TRUE(plugin->handle_command(call));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.current);
  }
}

}  // namespace
