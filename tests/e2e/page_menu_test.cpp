// A page at the service origin (through the HTTPS harness) in the real program: it makes an image, menus and
// items, closes a handle, puts its menu bar in place of the program's menu and shows a context menu; real
// key presses choose from both, the choices reach the page, and after a reload the program's menu is back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/http_server.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/program.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HttpRequest;

// The page's menus, its handlers for the program's upload event and for its own menus' choices (a choice
// of "find" opens the context menu, of "copy-link" reloads the page); answers the image's size and what
// closing the image's handle answered.
constexpr const char* make_menus = R"js(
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
await listen('ombrelta://menu/upload', () => post('/upload'));
let popups = 0;
await listen('pane://menu-event', async (event) => {
  const told = post('/chosen?' + event.payload);
  if (event.payload === 'copy-link') return reload(told);
  await told;
  if (event.payload === 'find') {
    const shown = await invoke('plugin:menu|popup', {rid: context.rid, x: 40, y: 40}).then((value) => ({value}), (error) => ({error: String(error)}));
    post('/popup?' + ++popups, shown);
  }
});
return {size, closed};)js";

TEST(PageMenuTest, ChoicesInThePagesMenuBarAndContextMenuReachThePageAndTheProgramsMenuComesBack) {
  if (auto reason = test_support::PageDriver::unavailable_reason()) GTEST_SKIP() << *reason;
  test_support::PageDriver driver({.step_timeout = 60s});
  auto& program = driver.start();
  auto& server = driver.server();

  auto window = test_support::x11::wait_for_window("Ombrelta", program.pid(), 60s);
  ASSERT_TRUE(window) << program.standard_error();
  auto posted = [&](std::string target, std::chrono::milliseconds timeout) {
    return server.wait_for([target](const HttpRequest& r) { return r.method == "POST" && r.target == target; }, timeout);
  };
  auto seen = [&] { return driver.seen(); };
  const json made = driver.run(make_menus);
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made, (json{{"ok", true}, {"value", {{"size", {{"width", 2}, {"height", 2}}}, {"closed", nullptr}}}}));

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
  ASSERT_EQ(driver.run("await listen('ombrelta://menu/upload', () => post('/upload'));"
                       "return performance.getEntriesByType('navigation')[0].type;"),
            (json{{"ok", true}, {"value", "reload"}}))
      << seen();
  std::optional<HttpRequest> upload;
  for (int attempt = 0; attempt < 3 && !upload; ++attempt) {
    ASSERT_TRUE(press("ctrl+u", true));
    upload = posted("/upload", 10s);
  }
  EXPECT_TRUE(upload) << seen();
}

}  // namespace
