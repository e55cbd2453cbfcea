// The embedded start page in a real WebKitWebView, served from the asset table under the own scheme,
// with a stand-in for the framework's page object whose invoke answers as each case needs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "assets/embedded.hpp"
#include "config/deployment.hpp"
#include "tests/support/webview_harness.hpp"

namespace {

constexpr const char* start_uri = "pane://localhost/index.html";
// Never reached: the harness stops every navigation away from the own scheme.
constexpr const char* answer = "http://127.0.0.1:8123/target?platform=linux";

std::string fallback_target() {
  std::string_view host = ombrelta::deployment::service_origin;
  host.remove_prefix(host.find("://") + 3);
  host = host.substr(0, host.find_first_of(":/"));
  return "https://" + std::string(host) + "/app";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  static const pane::AssetTable table = ombrelta::assets::make_asset_table();
  pane::AssetResponse response = pane::serve_asset(table, webkit_uri_scheme_request_get_uri(request), "pane://localhost");
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebContext* own_scheme_context() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* made = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(made, "pane", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(made), "pane");
    return made;
  }();
  return context;
}

// The stand-in: counts calls, answers by `mode`, and lets the test decide what navigator.onLine says.
std::string fake_page_object(const std::string& mode, bool online) {
  return R"JS(
(function () {
  const mode = ")JS" + mode + R"JS(";
  let online = )JS" + (online ? "true" : "false") + R"JS(;
  Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => online });
  window.__calls = 0;
  window.__setOnline = (value, announce) => {
    online = value;
    if (announce) window.dispatchEvent(new Event("online"));
  };
  if (mode === "missing") return;
  if (mode === "no invoke") { window.__PANE__ = { core: {} }; return; }
  const invoke = (command, args) => {
    window.__calls++;
    if (command !== "cmd_target_url" || args !== undefined) return Promise.reject("unexpected call");
    if (mode === "answer" || (mode === "late" && window.__calls > 5)) return Promise.resolve(")JS" +
         std::string(answer) + R"JS(");
    if (mode === "empty") return Promise.resolve("");
    return Promise.reject("Command cmd_target_url not allowed by ACL");
  };
  window.__PANE__ = { core: { invoke } };
})();
)JS";
}

nlohmann::json page_state(test_support::WebviewHarness& page) {
  const auto json = page.evaluate(R"(({calls: window.__calls, status: document.getElementById("s").textContent}))");
  return json ? nlohmann::json::parse(*json) : nlohmann::json();
}

class StartPageInWebview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::display_available()) GTEST_SKIP() << "no display";
  }
};

TEST_F(StartPageInWebview, ResolvesTheTargetOrFallsBack) {
  struct Case {
    const char* mode;
    int calls;
    std::string target;
  };
  const Case cases[] = {
      {"answer", 1, answer},
      {"late", 6, answer},  // five refusals, then the bridge answers
      {"reject", 21, fallback_target()},
      {"empty", 21, fallback_target()},
      {"missing", 0, fallback_target()},
      {"no invoke", 0, fallback_target()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test_support::WebviewHarness page("pane://localhost/", own_scheme_context());
    page.add_user_script(fake_page_object(c.mode, true));
    webkit_web_view_load_uri(page.view(), start_uri);
    ASSERT_TRUE(page.run_until([&] { return !page.stopped_navigations().empty(); }));
    const nlohmann::json state = page_state(page);
    EXPECT_EQ(page.stopped_navigations(), std::vector<std::string>{c.target});
    EXPECT_EQ(state["calls"], c.calls);
    EXPECT_EQ(state["status"], "");
  }
}

TEST_F(StartPageInWebview, OfflineWaitsAndMovesOnWhenTheNetworkReturns) {
  struct Case {
    const char* name;
    const char* comes_back;
  };
  const Case cases[] = {
      // The event alone must navigate: navigator.onLine still says offline, so the re-check cannot.
      {"online event", "window.__setOnline(false, true)"},
      // No event at all: only the re-check loop can notice.
      {"re-check", "window.__setOnline(true, false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WebviewHarness page("pane://localhost/", own_scheme_context());
    page.add_user_script(fake_page_object("answer", false));
    webkit_web_view_load_uri(page.view(), start_uri);
    ASSERT_TRUE(page.wait_for(R"(document.getElementById("s").textContent === "Waiting for a connection…")"));
    EXPECT_TRUE(page.stopped_navigations().empty());
    EXPECT_EQ(page_state(page)["calls"], 1);

    page.evaluate(c.comes_back);
    ASSERT_TRUE(page.run_until([&] { return !page.stopped_navigations().empty(); }));
    // A second "online" must not navigate again: the listener fires once and the page is done.
    page.evaluate("window.__setOnline(true, true)");
    page.evaluate("1");
    EXPECT_EQ(page.stopped_navigations(), std::vector<std::string>{answer});
  }
}

}  // namespace
