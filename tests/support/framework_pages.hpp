#pragma once
// Webviews of a windowless framework application, each on a page of the framework's own origin with the
// framework's page script, for tests of what pages and the shell send each other through the bridge and
// the transfer scheme. Header-only: only suites that link WebKitGTK include it. Main thread only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "pane/core/app_core.hpp"
#include "pane/core/asset_scheme.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "pane/scripts.hpp"
#include "tests/support/webview_harness.hpp"

namespace test_support {

class FrameworkPages : public ::testing::Test {
 protected:
  static constexpr const char* PAGE = "pane://localhost/page";

  // Webviews under `labels`, with the builder's dispatcher and plug-ins and the context's grant.
  void open(pane::AppBuilder builder, pane::GeneratedContext context, const std::vector<std::string>& labels) {
    context.page_scripts = {pane::scripts::text(pane::scripts::core)};
    app_ = pane::testing::make_detached_app(std::move(builder), std::move(context));
    auto& core = app_.core();
    pane::fill_framework_script_values(core);
    core.web_context = base::GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    pane::register_asset_scheme(core, core.web_context.get());
    for (const std::string& label : labels) {
      pane::WindowSettings settings;
      settings.label = label;
      settings.url = "about:blank";
      auto webview = pane::Webview::create(core, settings);
      ASSERT_TRUE(webview) << webview.error().message;
      views_[label] = (*webview)->webview();
      core.webviews[label] = std::move(*webview);
      load(label);
    }
  }

  // A context whose grant lets the framework's own pages, in any window, call each of `commands`.
  static pane::GeneratedContext granting(std::initializer_list<const char*> commands) {
    pane::GeneratedContext context;
    context.access.own_manifest_present = true;
    for (const char* command : commands)
      context.access.grant.allowed[command] = {
          {.origin = pane::LocalOrigin{}, .window_patterns = {*base::GlobPattern::compile("*")}}};
    return context;
  }

  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  }
  void TearDown() override {
    if (app_) app_.core().webviews.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // A new document at the framework's own origin.
  void load(const std::string& label) {
    webkit_web_view_load_html(views_[label], "<!doctype html><title>page</title>", PAGE);
    ASSERT_TRUE(run_main_loop_until([&] {
      return !webkit_web_view_is_loading(views_[label]) && app_.core().webviews[label]->committed_url() == PAGE;
    }));
  }

  // The JSON value of a script run as a function body in the page (a promise is awaited), or "threw".
  nlohmann::json settle(const std::string& label, const std::string& body) {
    auto answer = evaluate_in(views_[label], body, true);
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json("threw");
  }

  pane::ApplicationHandle app_;
  std::map<std::string, WebKitWebView*> views_;
};

}  // namespace test_support
