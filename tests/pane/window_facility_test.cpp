// "plugin:window|..." and "plugin:webview|..." on a real window under the test display, checked against
// what the X server reports for it (xwininfo, xdotool), with a strip above the webview as a menu bar would be.
#include <gtest/gtest.h>

#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/part_call.hpp"
#include "tests/support/webview_harness.hpp"
#include "tests/support/x11.hpp"

// Last: Xlib's macros (None, Bool...) would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace {

using json = nlohmann::json;
namespace x11 = test_support::x11;

// Height of the drawing area packed above the webview. With a 480-pixel window, the webview gets
// 443 pixels and starts at y 37.
constexpr int strip_height = 37;

class WindowFacility : public ::testing::Test {
 protected:
  // Skips the test when there is no X display. The window is 640 by 480 and centred, with
  // maximise, minimise, close and devtools off, which the state tests check. The strip is packed
  // first in the content box without expand or fill, so it takes just its requested height. The
  // main loop runs until the window is mapped and the webview's height shows the strip removed, so
  // the geometry the tests read is settled; only then is the X id taken.
  void SetUp() override {
    if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    pane::WindowSettings settings;
    settings.url = "about:blank";
    settings.title = "Window facility probe";
    settings.width = 640;
    settings.height = 480;
    settings.center = true;
    settings.maximizable = false;
    settings.minimizable = false;
    settings.closable = false;
    settings.devtools = false;
    main_ = add_window(settings);
    GtkWidget* strip = gtk_drawing_area_new();
    gtk_widget_set_size_request(strip, -1, strip_height);
    gtk_box_pack_start(GTK_BOX(main_->content_box()), strip, FALSE, FALSE, 0);
    gtk_widget_show(strip);
    ASSERT_TRUE(test_support::run_main_loop_until([&] {
      GtkAllocation allocation{};
      gtk_widget_get_allocation(GTK_WIDGET(main_->webview()), &allocation);
      return gtk_widget_get_mapped(GTK_WIDGET(main_->window())) && allocation.height == 480 - strip_height;
    })) << "the window did not show";
    xid_ = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main_->window())));
  }
  // Dropping the webviews destroys their windows, and draining pending events lets that finish
  // before the next test creates its own.
  void TearDown() override {
    if (app_) app_.core().webviews.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The webview is stored in the core's map under its label, which owns it. The returned pointer
  // is null, with a recorded failure, when creation fails.
  pane::Webview* add_window(const pane::WindowSettings& settings) {
    auto webview = pane::Webview::create(app_.core(), settings);
    EXPECT_TRUE(webview) << webview.error().message;
    if (!webview) return nullptr;
    auto* view = webview->get();
    app_.core().webviews[settings.label] = std::move(*webview);
    return view;
  }

  // `window` names the calling window. A refused call records a failure and yields JSON null, so
  // the comparison that follows fails too.
  json value(std::string_view part, std::string command, json body = json::object(), std::string window = "main") {
    auto answer = test_support::call_part(app_, part, std::move(command), std::move(body), std::move(window));
    EXPECT_TRUE(answer.value) << answer.text();
    return answer.value.value_or(json());
  }
  // Returns the answer as text, which for a refusal is "error: " followed by its message.
  std::string text(std::string_view part, std::string command, pane::InvokeBody body = json::object()) {
    return test_support::call_part(app_, part, std::move(command), std::move(body)).text();
  }

  pane::ApplicationHandle app_ = pane::testing::make_detached_app();
  pane::Webview* main_ = nullptr;
  x11::WindowId xid_ = 0;
};

json position(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// Inner geometry must match what the X server reports for the window, and outer geometry must
// match its frame. The webview's position is relative to the window, so it sits just below the
// 37-pixel strip.
TEST_F(WindowFacility, GeometryIsWhatTheXServerHas) {
  auto inner = x11::geometry(xid_);
  auto frame = x11::frame_geometry(xid_);
  ASSERT_TRUE(inner && frame);
  EXPECT_EQ(inner->width, 640);
  EXPECT_EQ(value("window", "inner_position"), position(inner->x, inner->y));
  EXPECT_EQ(value("window", "inner_size"), size(inner->width, inner->height));
  EXPECT_EQ(value("window", "outer_position"), position(frame->x, frame->y));
  EXPECT_EQ(value("window", "outer_size"), size(frame->width, frame->height));
  EXPECT_EQ(value("window", "scale_factor"), 1.0);
  // The label names the window; the calling one is the default.
  EXPECT_EQ(value("window", "inner_size", {{"label", "main"}}), size(inner->width, inner->height));

  EXPECT_EQ(value("webview", "webview_position"), position(0, strip_height));
  EXPECT_EQ(value("webview", "webview_size"), size(640, 480 - strip_height));
}

// The test display has one monitor, so it is the current, the primary and the only available one.
// monitor_from_point treats the right and bottom edges as outside: x at width minus 0.5 is on the
// monitor, while x at width is not, nor is any negative coordinate.
TEST_F(WindowFacility, MonitorsAndCursorAreWhatTheXServerHas) {
  auto screen = x11::screen_size();
  ASSERT_TRUE(screen);
  const json whole = size(screen->width, screen->height);
  const json monitor = value("window", "current_monitor");
  EXPECT_EQ(monitor["position"], position(0, 0)) << monitor;
  EXPECT_EQ(monitor["size"], whole) << monitor;
  // No window manager here claims a part of the screen.
  EXPECT_EQ(monitor["workArea"], json({{"position", position(0, 0)}, {"size", whole}})) << monitor;
  EXPECT_EQ(monitor["scaleFactor"], 1.0);
  EXPECT_TRUE(monitor["name"].is_string() || monitor["name"].is_null()) << monitor;
  EXPECT_EQ(value("window", "available_monitors"), json::array({monitor}));
  EXPECT_EQ(value("window", "primary_monitor"), monitor);

  EXPECT_EQ(value("window", "monitor_from_point", {{"x", 0}, {"y", 0}}), monitor);
  EXPECT_EQ(value("window", "monitor_from_point", {{"x", screen->width - 0.5}, {"y", screen->height - 1}}), monitor);
  for (auto [x, y] : {std::pair{-1.0, 0.0}, {0.0, -0.5}, {double(screen->width), 0.0}, {0.0, double(screen->height)}})
    EXPECT_EQ(value("window", "monitor_from_point", {{"x", x}, {"y", y}}), nullptr) << x << "," << y;

  // Read around our answer, so that a pointer moved meanwhile by another test shows as such.
  auto before = x11::pointer_position();
  auto cursor = value("window", "cursor_position");
  auto after = x11::pointer_position();
  ASSERT_TRUE(before && after);
  // The answer is compared only when the pointer stayed still, given as floating-point
  // coordinates.
  if (before == after) {
    EXPECT_EQ(cursor, json({{"x", double(before->first)}, {"y", double(before->second)}}));
  }
}

TEST_F(WindowFacility, StateFlagsTitleThemeAndLabels) {
  const std::pair<const char*, json> answers[] = {
      {"title", "Window facility probe"},
      {"is_fullscreen", false},
      {"is_minimized", false},
      {"is_maximized", false},
      {"is_always_on_top", false},
      {"is_decorated", true},
      {"is_resizable", true},
      {"is_maximizable", false},
      {"is_minimizable", false},
      {"is_closable", false},
      {"is_visible", true},
      {"is_enabled", true},
      {"activity_name", nullptr},
      {"scene_identifier", nullptr},
      {"get_all_windows", json::array({"main"})},
  };
  // Each state answer follows the settings made in SetUp, and the only window listed is main.
  for (const auto& [command, expected] : answers) EXPECT_EQ(value("window", command), expected) << command;
  EXPECT_EQ(value("webview", "get_all_webviews"), json::array({{{"label", "main"}, {"windowLabel", "main"}}}));

  // A window that may not be maximised stays as it is.
  EXPECT_EQ(value("window", "internal_toggle_maximize"), nullptr);
  // internal_toggle_maximize answers null and the GDK state stays unmaximised, since maximising is
  // turned off.
  EXPECT_FALSE(gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(main_->window()))) & GDK_WINDOW_STATE_MAXIMIZED);

  // The theme follows gtk-application-prefer-dark-theme, which is set back to FALSE so later tests
  // see light.
  GtkSettings* settings = gtk_settings_get_default();
  EXPECT_EQ(value("window", "theme"), "light");
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(value("window", "theme"), "dark");
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_EQ(value("window", "theme"), "light");
}

TEST_F(WindowFacility, UnknownLabelsAndWrongShapesAreRefused) {
  // Labels are matched exactly, so "Main" does not find "main". Argument errors name the key, the
  // command and the type expected.
  EXPECT_EQ(text("window", "title", json{{"label", "Main"}}), "error: window not found: `Main`");
  EXPECT_EQ(text("window", "is_maximized", json{{"label", 3}}),
            "error: invalid args `label` for command `is_maximized`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(text("window", "internal_toggle_maximize", json{{"label", "other"}}), "error: window not found: `other`");
  EXPECT_EQ(text("webview", "webview_size", json{{"label", "other"}}), "error: webview not found: `other`");
  EXPECT_EQ(text("window", "monitor_from_point", json{{"x", 1}}),
            "error: invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required "
            "key y");
  EXPECT_EQ(text("window", "monitor_from_point", json{{"x", "1"}, {"y", 1}}),
            "error: invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected f64");
}

// The main window has devtools off, so the toggle is refused. The second window has them on. The
// inspector opens and closes asynchronously, so each toggle is followed by running the main loop
// until its state changes. The second toggle is sent from the tools window itself with no label,
// showing that the calling window is the default target.
TEST_F(WindowFacility, DevtoolsOpenAndCloseOnlyWhereTheyAreEnabled) {
  EXPECT_EQ(text("webview", "internal_toggle_devtools"),
            "error: internal_toggle_devtools: the developer tools are not enabled in this build");

  pane::WindowSettings settings;
  settings.label = "tools";
  settings.url = "about:blank";
  settings.devtools = true;
  auto* tools = add_window(settings);
  ASSERT_TRUE(tools);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(tools->webview());
  EXPECT_EQ(value("webview", "internal_toggle_devtools", {{"label", "tools"}}), nullptr);
  auto open = [&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; };
  EXPECT_TRUE(test_support::run_main_loop_until(open)) << "not opened";
  EXPECT_EQ(value("webview", "internal_toggle_devtools", json::object(), "tools"), nullptr);
  EXPECT_TRUE(test_support::run_main_loop_until([&] { return !open(); })) << "not closed";
  EXPECT_EQ(value("window", "get_all_windows"), json::array({"main", "tools"}));
}

}  // namespace
