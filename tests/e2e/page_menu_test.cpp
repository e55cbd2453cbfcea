// A page at the service origin (through the HTTPS harness) in the real program: it makes an image, menus and
// items, closes a handle, puts its menu bar in place of the program's menu and shows a context menu; real
// key presses choose from both, the choices reach the page, and after a reload the program's menu is back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/service_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HttpRequest;
using test_support::HttpResponse;

constexpr std::string_view menu_page = R"(<!doctype html><meta charset=utf-8><title>menus</title><script>
const invoke = window.__PANE__.core.invoke;
const listen = window.__PANE__.event.listen;
const report = (target, body) => fetch(target, {method: 'POST', body: JSON.stringify(body === undefined ? null : body)});
(async () => {
  try {
    if (sessionStorage.getItem('reloaded')) {
      await listen('ombrelta://menu/upload', () => report('/upload'));
      return report('/ready-again');
    }
    const image = await invoke('plugin:image|new', {rgba: [255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 9, 9, 9, 255], width: 2, height: 2});
    const size = await invoke('plugin:image|size', {rid: image});
    const find = await invoke('plugin:menu|new', {kind: 'MenuItem', id: 'find', text: '&Find', accelerator: 'CmdOrCtrl+K'});
    const logo = await invoke('plugin:menu|new', {kind: 'Icon', id: 'logo', text: 'Logo', icon: image});
    const tools = await invoke('plugin:menu|new', {kind: 'Submenu', text: '&Tools', items: [find.rid, logo.rid]});
    const bar = await invoke('plugin:menu|new', {kind: 'Menu', items: [tools.rid]});
    await invoke('plugin:menu|set_as_app_menu', {rid: bar.rid});
    const copy = await invoke('plugin:menu|new', {kind: 'MenuItem', id: 'copy-link', text: 'Copy Link'});
    const context = await invoke('plugin:menu|new', {kind: 'Menu', items: [copy.rid]});
    const closed = await invoke('plugin:resources|close', {rid: image});  // the icon keeps its picture
    await listen('ombrelta://menu/upload', () => report('/upload'));
    let popups = 0;
    await listen('pane://menu-event', async (event) => {
      await report('/chosen?' + event.payload);
      if (event.payload === 'find') {
        const shown = await invoke('plugin:menu|popup', {rid: context.rid, x: 40, y: 40}).then((value) => ({value}), (error) => ({error: String(error)}));
        report('/popup?' + ++popups, shown);
      }
      if (event.payload === 'copy-link') {
        sessionStorage.setItem('reloaded', '1');
        location.reload();
      }
    });
    report('/ready', {size, closed});
  } catch (error) {
    report('/ready', {error: String(error)});
  }
})();
</script>)";

TEST(PageMenuTest, ChoicesInThePagesMenuBarAndContextMenuReachThePageAndTheProgramsMenuComesBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  if (auto reason = test_support::HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
  test_support::HttpServer server([](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.method == "POST") return HttpResponse::text(204, "");
    if (request.path == "/app") return HttpResponse::html(std::string(menu_page));
    return std::nullopt;
  });
  test_support::HttpsHarness harness({test_support::service_host()}, server.port());
  test_support::TempDir home;
  auto options = test_support::program_options(home.path());
  options.bind_mounts = harness.bind_mounts();
  test_support::ChildProcess program(options);

  auto window = test_support::x11::wait_for_window("Ombrelta", program.pid(), 60s);
  ASSERT_TRUE(window) << program.standard_error();
  auto posted = [&](std::string target, std::chrono::milliseconds timeout) {
    return server.wait_for([target](const HttpRequest& r) { return r.method == "POST" && r.target == target; }, timeout);
  };
  auto seen = [&] {
    std::string text;
    for (const auto& r : server.requests()) text += "  " + r.method + " " + r.target + " " + r.body + "\n";
    return text + "stderr:\n" + program.standard_error();
  };
  auto ready = posted("/ready", 60s);
  ASSERT_TRUE(ready) << seen();
  EXPECT_EQ(json::parse(ready->body), (json{{"size", {{"width", 2}, {"height", 2}}}, {"closed", nullptr}}));

  // Real key presses go to the focused window; other tests' windows may take the focus, so each step is
  // tried a few times.
  auto press = [&](const char* keys, bool focus) {
    if (focus) test_support::run_tool({"xdotool", "windowfocus", "--sync", std::to_string(*window)});
    return test_support::run_tool({"xdotool", "key", "--clearmodifiers", keys}).has_value();
  };
  std::optional<HttpRequest> popup, chosen;
  for (int attempt = 1; attempt <= 3 && !chosen; ++attempt) {
    // The page's accelerator chooses "find", and the page then opens its context menu...
    ASSERT_TRUE(press("ctrl+u", true));  // the program's accelerator: off while the page's bar is shown
    ASSERT_TRUE(press("ctrl+k", false));
    popup = posted("/popup?" + std::to_string(attempt), 10s);
    if (!popup) continue;
    ASSERT_EQ(json::parse(popup->body), (json{{"value", nullptr}})) << seen();
    // ...in which the keyboard chooses its one entry.
    ASSERT_TRUE(press("Down", false));
    ASSERT_TRUE(press("Return", false));
    chosen = posted("/chosen?copy-link", 10s);
  }
  ASSERT_TRUE(posted("/chosen?find", 0ms)) << seen();
  ASSERT_TRUE(chosen) << "no choice from the context menu reached the page:\n" << seen();
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/upload") << "the program's menu was off";

  // The reload took the page's menus away: Control+U is the program's again.
  ASSERT_TRUE(posted("/ready-again", 60s)) << seen();
  std::optional<HttpRequest> upload;
  for (int attempt = 0; attempt < 3 && !upload; ++attempt) {
    ASSERT_TRUE(press("ctrl+u", true));
    upload = posted("/upload", 10s);
  }
  EXPECT_TRUE(upload) << seen();
}

}  // namespace
