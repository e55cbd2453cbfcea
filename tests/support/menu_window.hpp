#pragma once
// A framework window for tests that read menus back from the GTK widget tree: the test's SetUp makes the
// application `app_` as it needs it, open_main_window() then gives it the webview "main" at about:blank,
// whose content box holds the menu bars above the webview. Header-only: only suites that link the
// framework include it. Main thread, with a display.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pane/core/app_core.hpp"
#include "pane/core/webview.hpp"

namespace test_support {

// The children of a GTK container, in order.
inline std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> result;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* at = list; at; at = at->next) result.push_back(GTK_WIDGET(at->data));
  g_list_free(list);
  return result;
}

class MenuWindowFixture : public ::testing::Test {
 protected:
  void open_main_window() {
    pane::WindowSettings settings;
    settings.url = "about:blank";
    auto webview = pane::Webview::create(app_.core(), settings);
    ASSERT_TRUE(webview) << webview.error().message;
    window_ = (*webview)->window();
    box_ = (*webview)->content_box();
    app_.core().webviews["main"] = std::move(*webview);
  }

  // The windows go, what their going left on the main loop runs, then the application goes (before the
  // test's own members, which it may use).
  void TearDown() override {
    if (app_) app_.core().webviews.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    app_ = {};
  }

  pane::ApplicationHandle app_;
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
};

}  // namespace test_support
