// A link announced after setup brings a hidden main window back and gives it the focus, under the
// test display, and still reaches the listeners once the window is gone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gtk/gtk.h>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "pane/plugins/deep_link/listen.hpp"
#include "pane/plugins/plugins.hpp"
#include "src/lib/deep_link.hpp"
#include "tests/support/webview_harness.hpp"
#include "tests/support/main_loop.hpp"

namespace {

using nlohmann::json;

void drain_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(DeepLinkWindowTest, AnnouncedLinkShowsAndFocusesTheMainWindow) {
  if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  pane::AppBuilder builder;
  builder.plugins.push_back(pane::plugins::make_deep_link_plugin());
  auto app = pane::testing::make_detached_app(std::move(builder));
  std::vector<json> sent;
  (void)app.listen_event(ombrelta::DEEP_LINK_EVENT,
                         [&](const pane::Event& event) { sent.push_back(json::parse(event.payload)); });
  ombrelta::install_deep_link_listener(app);

  pane::WindowSettings settings;
  settings.url = "about:blank";
  auto webview = pane::Webview::create(app.core(), settings);
  ASSERT_TRUE(webview) << webview.error().message;
  GtkWindow* window = (*webview)->window();
  app.core().webviews["main"] = std::move(*webview);
  gtk_widget_hide(GTK_WIDGET(window));
  drain_main_context();
  ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

  ASSERT_TRUE(app.emit_event(pane::deep_link::NEW_URL_EVENT, json::array({"OMBRELTA://open/a b"})).has_value());
  // The window requests go through the main-thread queue, which never runs work inline.
  EXPECT_TRUE(test_support::run_main_loop_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
  EXPECT_TRUE(test_support::run_main_loop_until([&] { return gtk_window_is_active(window); }));
  EXPECT_EQ(sent, std::vector<json>{json::array({"ombrelta://open/a%20b"})});

  // With the window gone the page still gets the links.
  app.core().webviews.clear();
  drain_main_context();
  ASSERT_TRUE(app.emit_event(pane::deep_link::NEW_URL_EVENT, json::array({"ombrelta://again"})).has_value());
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back(), json::array({"ombrelta://again"}));
}

}  // namespace
