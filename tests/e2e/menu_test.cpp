// The native menu: the real setup on a window under the test display, read back from the GTK widget tree,
// and Control+U pressed in the real program's window reaching a page at the service origin (through the
// HTTPS harness) that listens for the upload event.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "assets/embedded.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/plugins.hpp"
#include "src/lib/setup.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/menu_window.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webview_harness.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HttpRequest;
using test_support::children;

std::string shown_label(GtkWidget* item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "-";
  return gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))));
}

// The program's setup on a framework window that has the program's icon. Setup also registers the URL
// scheme: the desktop entry goes to a home of the test's own.
class MenuSetupTest : public test_support::MenuWindowFixture {
 protected:
  void SetUp() override {
    if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    for (auto [name, below] : {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", "/.local/share"},
                               std::pair{"XDG_CONFIG_HOME", "/.config"}})
      env_.set(name, home_.path().string() + below);
    pane::AppBuilder builder;
    pane::register_plugin(builder, pane::plugins::make_deep_link_plugin());
    pane::register_plugin(builder, pane::plugins::make_updater_plugin());
    app_ = pane::testing::make_detached_app(std::move(builder));
    // Setup ends by starting the update task, which reads the updater's settings: none to ask here.
    pane::ScriptValues script_values;
    pane::PluginContext plugin_context{app_, app_.core().context, script_values};
    ASSERT_TRUE(app_.find_plugin("updater")->initialize(plugin_context, {{"pubkey", ""}}));
    app_.core().context.default_window_icon = ombrelta::assets::default_window_icon();
    ASSERT_NO_FATAL_FAILURE(open_main_window());

    pane::App setup_argument(app_);
    ASSERT_TRUE(ombrelta::setup_app(setup_argument));
    bar_ = children(box_).front();
    ASSERT_TRUE(GTK_IS_MENU_BAR(bar_)) << "the menu bar sits above the webview";
  }

  test_support::TempDir home_;
  test_support::ScopedEnv env_;
  GtkWidget* bar_ = nullptr;
};

TEST_F(MenuSetupTest, MainWindowShowsTheFourMenusAndFileHasNoQuitEntry) {
  std::map<std::string, std::vector<std::string>> shown;
  std::vector<std::string> titles;
  for (auto* submenu : children(bar_)) {
    titles.push_back(shown_label(submenu));
    for (auto* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(submenu))))
      shown[titles.back()].push_back(shown_label(item));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Help"}));
  EXPECT_EQ(shown["File"], (std::vector<std::string>{"Upload\u2026", "Settings\u2026", "-"}));
  EXPECT_EQ(shown["Edit"], (std::vector<std::string>{"Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(shown["View"], (std::vector<std::string>{"Reload", "Force Reload"}));
  EXPECT_EQ(shown["Help"], (std::vector<std::string>{"About Ombrelta", "Privacy Policy", "Contact Support"}));
}

TEST_F(MenuSetupTest, AboutShowsTheProgramIconAsItsLogo) {
  GtkWidget* help = children(bar_).back();
  GtkWidget* about_item = children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(help))).front();
  ASSERT_EQ(shown_label(about_item), "About Ombrelta");

  std::string logo_icon_name;  // what the dialog shows in place of a logo picture
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA rows
  ASSERT_TRUE(test_support::read_about_dialog(GTK_MENU_ITEM(about_item), [&](GtkAboutDialog* about) {
    if (const char* name = gtk_about_dialog_get_logo_icon_name(about)) logo_icon_name = name;
    GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
    if (!logo || gdk_pixbuf_get_n_channels(logo) != 4) return;
    width = gdk_pixbuf_get_width(logo);
    height = gdk_pixbuf_get_height(logo);
    const guint8* row = gdk_pixbuf_read_pixels(logo);
    for (int y = 0; y < height; ++y, row += gdk_pixbuf_get_rowstride(logo))
      pixels.insert(pixels.end(), row, row + width * 4);
  }));
  EXPECT_EQ(logo_icon_name, "") << "no named icon, such as the missing-image placeholder";
  const auto icon = ombrelta::assets::default_window_icon();
  EXPECT_EQ(width, static_cast<int>(icon.width));
  EXPECT_EQ(height, static_cast<int>(icon.height));
  EXPECT_TRUE(std::ranges::equal(pixels, icon.pixels)) << "the logo is the window icon";
}

// Reports each key the page gets and each upload event.
constexpr const char* listen_for_uploads = R"js(
addEventListener('keydown', (e) => post('/key?' + e.key + (e.ctrlKey ? '-ctrl' : '')));
await listen('ombrelta://menu/upload', (event) => post('/report', event));)js";

TEST(MenuKeyTest, ControlUInTheMainWindowReachesAListeningPage) {
  if (auto reason = test_support::PageDriver::unavailable_reason()) GTEST_SKIP() << *reason;
  test_support::PageDriver driver;
  auto& program = driver.start();
  auto& server = driver.server();

  auto window = test_support::x11::wait_for_window("Ombrelta", program.pid(), 60s);
  ASSERT_TRUE(window) << program.standard_error();
  ASSERT_EQ(driver.run(listen_for_uploads), (json{{"ok", true}, {"value", nullptr}})) << "listening refused";

  // Real key presses go to the focused window; other tests' windows on the same display may take the
  // focus at any moment, so the window is focused before each press, a few times at most.
  std::optional<HttpRequest> report;
  for (int attempt = 0; attempt < 3 && !report; ++attempt) {
    test_support::run_tool({"xdotool", "windowfocus", "--sync", std::to_string(*window)});
    ASSERT_TRUE(test_support::run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+u"}));
    report = server.wait_for([](const HttpRequest& r) { return r.method == "POST" && r.path == "/report"; }, 10s);
  }
  if (!report) FAIL() << "no upload event reached the page; " << driver.seen();
  json event = json::parse(report->body);
  EXPECT_EQ(event.value("event", ""), "ombrelta://menu/upload");
  EXPECT_TRUE(event.contains("payload") && event["payload"].is_null()) << event.dump();
}

}  // namespace
