// The menu's actions: events for the page, scripts in the main window (a real window under the test
// display, on a loopback page), and addresses handed to the desktop launcher (stand-in launchers on a
// PATH of a temporary folder that record their arguments).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/deployment.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "pane/plugins/opener/launcher.hpp"
#include "src/lib/menu_actions.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webview_harness.hpp"
#include "tests/support/main_loop.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;

// Wraps a bare item id in a menu event and passes it to the program's menu handler, which is the
// same path a click on that item takes.
void activate(const pane::ApplicationHandle& app, std::string id) { ombrelta::handle_menu_event(app, {std::move(id)}); }

TEST(MenuActionsTest, UploadAndSettingsEmitTheirEventsWithNullAndOtherIdsDoNothing) {
  auto app = pane::testing::make_detached_app();
  std::vector<std::pair<std::string, std::string>> events;
  // Both listeners append to one vector, so the recorded order across the two event names is the
  // order of emission.
  for (auto name : {"ombrelta://menu/upload", "ombrelta://menu/settings"})
    ASSERT_TRUE(app.listen_event(name, [&](const pane::Event& e) { events.emplace_back(e.name, e.payload); }));

  // The reloads find no main window here and do nothing.
  for (auto id : {"settings", "upload", "settings", "Upload", "upload ", "uploads", "", "__pane_menu_1", "reload",
                  "force_reload"})
    activate(app, id);
  // There is one event per exact match, in activation order, so the repeated settings id emits
  // twice. The case, whitespace, plural, empty, framework-style and reload ids emit nothing, and
  // each payload is the JSON text null.
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"ombrelta://menu/settings", "null"},
                                                                      {"ombrelta://menu/upload", "null"},
                                                                      {"ombrelta://menu/settings", "null"}}));
}

// Stand-in launchers: each writes its arguments, one a line, to "<name>.args" beside it.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH names only the temporary folder, so a launcher lookup can find only what install() put
    // there and nothing from the host system.
    env_.set("PATH", bin_.path().string());
    // The WSL test sets this variable itself, so every other case takes the plain desktop route
    // whatever the host is.
    env_.unset("WSL_DISTRO_NAME");
  }

  void install(const std::string& name, bool executable = true) {
    // $0 is the script's own path, so the record lands beside it and is named after the launcher.
    // With no arguments, printf still writes one empty line.
    auto script = bin_.write(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    // A 0644 copy is still present on PATH, which lets a case check that a launcher the lookup
    // finds but cannot run is passed over.
    std::filesystem::permissions(script, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
  }

  std::string args_of(const std::string& name) const {
    std::ifstream in(bin_.path() / (name + ".args"));
    // If the record does not exist yet, the stream fails and the range is empty, so this returns
    // an empty string rather than an error.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Waits for the launcher's record; then no other launcher may have left one.
  void expect_only(const std::string& name, const std::string& args) {
    // The launcher runs detached and writes its record on its own schedule, so the check polls for
    // up to 10 s instead of reading once.
    bool recorded = test_support::eventually([&] { return args_of(name) == args; }, 10s);
    EXPECT_TRUE(recorded) << name << " recorded \"" << args_of(name) << "\"";
    // For example, with xdg-open and gio both installed, only xdg-open.args may exist; a gio.args
    // file here would show that a second launcher also started.
    for (const auto& entry : std::filesystem::directory_iterator(bin_.path())) {
      auto file = entry.path().filename().string();
      if (file.ends_with(".args")) {
        EXPECT_EQ(file, name + ".args");
      }
    }
    // The launcher ran detached: nothing is left for this process to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // waitpid returns -1 with ECHILD only when this process has no children at all. A launcher
    // still running or left unreaped as a direct child would make it return 0 or a pid.
    EXPECT_EQ(errno, ECHILD);
  }

  // Declared before env_, so the folder is destroyed after the environment member whose PATH
  // points at it.
  TempDir bin_;
  ScopedEnv env_;
};

TEST_F(LauncherTest, PrivacyAndSupportItemsHandTheirAddressesToXdgOpen) {
  install("xdg-open");
  install("gio");
  auto app = pane::testing::make_detached_app();
  activate(app, "open_privacy");
  // gio is installed too, yet only xdg-open may leave a record, which shows that xdg-open is tried
  // first.
  expect_only("xdg-open", std::string(ombrelta::deployment::service_origin) + "/privacy\n");
  // Removing the first record means the next check can pass only on a record written by the second
  // launch.
  std::filesystem::remove(bin_.path() / "xdg-open.args");
  activate(app, "open_support");
  expect_only("xdg-open", "mailto:" + std::string(ombrelta::deployment::support_email) + "\n");
}

struct LauncherCase {
  std::string name;
  // A false value installs the script as 0644, so it sits on PATH but cannot be run.
  std::map<std::string, bool> installed;  // launcher -> executable
  std::string expected_launcher;          // empty: none starts
  // This holds one argument per line, each ending in a newline, as the installed script writes
  // them.
  std::string expected_args;
};

// Combines LauncherTest's setup (PATH set to the folder, WSL unset) with one LauncherCase per
// instantiation.
class LauncherOrderTest : public LauncherTest, public ::testing::WithParamInterface<LauncherCase> {};

// The cases show xdg-open ahead of the other three, gio and gnome-open each ahead of kde-open, and
// gio receiving an extra leading "open" argument. The lambda turns each case's name into its test
// name.
INSTANTIATE_TEST_SUITE_P(
    Launchers, LauncherOrderTest,
    ::testing::Values(
        LauncherCase{"XdgOpenFirst", {{"xdg-open", true}, {"gio", true}, {"gnome-open", true}, {"kde-open", true}},
                     "xdg-open", "https://example.test/a b\n"},
        LauncherCase{"GioWithOpenWithoutXdgOpen", {{"gio", true}, {"kde-open", true}}, "gio",
                     "open\nhttps://example.test/a b\n"},
        LauncherCase{"GnomeOpen", {{"gnome-open", true}, {"kde-open", true}}, "gnome-open", "https://example.test/a b\n"},
        LauncherCase{"NotExecutableIsPassedOver", {{"xdg-open", false}, {"kde-open", true}}, "kde-open",
                     "https://example.test/a b\n"},
        LauncherCase{"NoneStarts", {{"xdg-open", false}}, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST_P(LauncherOrderTest, FirstLauncherThatStartsGetsTheAddress) {
  const auto& param = GetParam();
  for (const auto& [name, executable] : param.installed) install(name, executable);
  // The address contains a space and must reach the launcher as a single argument, which is why
  // each expected record holds it on one line.
  auto opened = pane::plugins::open_in_default_handler("https://example.test/a b");
  if (param.expected_launcher.empty()) {
    ASSERT_FALSE(opened);
    // When every candidate fails, the call returns an error with exactly this message instead of
    // reporting success.
    EXPECT_EQ(opened.error().message, "no launcher worked, at least one error");
    return;
  }
  ASSERT_TRUE(opened) << opened.error().message;
  expect_only(param.expected_launcher, param.expected_args);
}

TEST_F(LauncherTest, UnderWslTheHostsPowerShellComesFirstWithTheAddressAsOneLiteral) {
  install("powershell.exe");
  install("xdg-open");
  // Set after installing the launchers, and read when the call is made, so powershell.exe wins
  // even though xdg-open is also on PATH.
  env_.set("WSL_DISTRO_NAME", "Debian");
  ASSERT_TRUE(pane::plugins::open_in_default_handler("https://example.test/it's'; calc; '\u2019"));
  // The address travels inside one single-quoted literal, with each ASCII quote and each U+2019
  // doubled; for example "it's" becomes "it''s". That keeps "; calc; " as part of the text rather
  // than letting it act as separate PowerShell syntax.
  expect_only("powershell.exe",
              "-NoProfile\n-Command\nStart-Process -FilePath 'https://example.test/it''s''; calc; ''\u2019\u2019'\n");
}

// A real window labelled "main" on a loopback page, for the two reload scripts.
class MenuScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display no window can be created, so every test in this fixture is skipped rather
    // than failed.
    if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    server_.serve("/page", "<!doctype html><title>page</title><p id=section>page");
    app_ = pane::testing::make_detached_app();
    pane::WindowSettings settings;
    // The query and the fragment let the two reload tests tell apart which parts of the address
    // each reload keeps.
    settings.url = server_.origin() + "/page?from=test#section";
    auto webview = pane::Webview::create(app_.core(), settings);
    ASSERT_TRUE(webview) << webview.error().message;
    // This is a raw pointer into the webview owned by core().webviews; it stays usable until
    // TearDown clears that map.
    view_ = (*webview)->webview();
    // The reload actions look the window up under this key. In the first test no such entry
    // exists, and there they do nothing.
    app_.core().webviews["main"] = std::move(*webview);
    // The first call to run_until connects the load watch before the main loop has run, so the
    // initial load's finish is still counted.
    ASSERT_TRUE(run_until([&] { return loads_ == 1; })) << "the page did not load";
  }
  void TearDown() override {
    // app_ may still be empty if SetUp skipped before creating it.
    if (app_) app_.core().webviews.clear();
    // Dispatches pending events until none remain, so callbacks queued by destroying the webviews
    // run before the fixture goes away.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::size_t page_requests() const {
    std::size_t count = 0;
    // Each reload that reaches the network adds exactly one "/page" request to this count.
    for (const auto& request : server_.requests()) count += request.path == "/page";
    return count;
  }
  std::string uri() const { return webkit_web_view_get_uri(view_); }
  std::size_t history_before() const {
    // The back list holds the entries before the current one; g_list_free releases only the list
    // cells, not the items.
    GList* back = webkit_back_forward_list_get_back_list(webkit_web_view_get_back_forward_list(view_));
    std::size_t length = g_list_length(back);
    g_list_free(back);
    return length;
  }

  // A guard against a hung test, not a measurement.
  bool run_until(const std::function<bool()>& done) {
    // The handler is connected only once, on the first call. The unary + turns the captureless
    // lambda into a plain function pointer that G_CALLBACK accepts, and its data argument is
    // &loads_.
    if (!load_watch_)
      load_watch_ = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, int* loads) {
                                       if (event == WEBKIT_LOAD_FINISHED) ++*loads;
                                     }),
                                     &loads_);
    return test_support::run_main_loop_until(done);
  }

  test_support::HttpServer server_;
  pane::ApplicationHandle app_;
  WebKitWebView* view_ = nullptr;
  gulong load_watch_ = 0;
  int loads_ = 0;
};

TEST_F(MenuScriptTest, ReloadLoadsTheSamePageAgain) {
  // SetUp's one load made the only request so far, so the reload must bring the count from 1 to 2.
  ASSERT_EQ(page_requests(), 1u);
  activate(app_, "reload");
  ASSERT_TRUE(run_until([&] { return loads_ == 2; }));
  EXPECT_EQ(page_requests(), 2u);
  // A plain reload keeps the whole address, including both the query and the fragment.
  EXPECT_EQ(uri(), server_.origin() + "/page?from=test#section");
}

TEST_F(MenuScriptTest, ForceReloadDropsTheFragmentAndAddsNoHistoryEntry) {
  ASSERT_EQ(history_before(), 0u);
  activate(app_, "force_reload");
  ASSERT_TRUE(run_until([&] { return loads_ == 2; }));
  EXPECT_EQ(page_requests(), 2u);
  // After a force reload the fragment is gone but the query stays. The request count of 2 shows
  // the page was fetched again rather than only scrolled.
  EXPECT_EQ(uri(), server_.origin() + "/page?from=test");
  // The back list still has zero entries, so the new load took the place of the current history
  // entry.
  EXPECT_EQ(history_before(), 0u) << "the entry is replaced, not added";
}

}  // namespace
