// The window, webview, path and app commands in the real program, called by a page at the service origin,
// on a display of the test's own with a window manager and a scale factor of 2: the answers in physical
// pixels are checked against the X server's, and the maximise toggle against the window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "tests/support/page_driver.hpp"
#include "tests/support/private_display.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace x11 = test_support::x11;

constexpr auto start_timeout = 90s;
constexpr int pointer_x = 1001, pointer_y = 777;  // odd: a halved and doubled figure would show

// What the steps use: a call's answer as {value} or {error}, a wait for the maximised state, and the
// window's state as the window and webview commands answer it.
constexpr const char* probe_functions = R"html(<script>
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const call = (command, args) => window.__PANE__.core.invoke(command, args).then(
    (value) => ({value}), (error) => ({error: String(error)}));
async function until(maximized) {
  for (let i = 0; i < 400; ++i) {
    if ((await call('plugin:window|is_maximized')).value === maximized) return true;
    await sleep(50);
  }
  return false;
}
async function state() {
  const out = {};
  for (const c of ['inner_position', 'inner_size', 'outer_position', 'outer_size', 'scale_factor', 'is_maximized',
                   'is_focused', 'cursor_position', 'current_monitor'])
    out[c] = await call('plugin:window|' + c);
  for (const c of ['webview_position', 'webview_size', 'get_all_webviews']) out[c] = await call('plugin:webview|' + c);
  return out;
}
</script>)html";

// The window in three states: as it opened, maximised, restored. The test queues each step only once it
// has compared the one before with the X server (the first once the window manager has placed the window).
constexpr const char* opened_state = R"js(
const opened = await state();
opened.join = await call('plugin:path|join', {paths: ['/srv', 'in', '../a.png']});
opened.listener = await call('plugin:app|register_listener', {event: 'back-button', handler: 7});
return opened;)js";
constexpr const char* maximized_state = R"js(
const toggled = await call('plugin:window|internal_toggle_maximize');
const reached = await until(true);
return {toggled, reached, ...await state()};)js";
constexpr const char* restored_state = R"js(
await call('plugin:window|internal_toggle_maximize');
return {reached: await until(false), ...await state()};)js";

class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test_support::PageDriver::unavailable_reason(true)) GTEST_SKIP() << *reason;
    display_ = std::make_unique<test_support::PrivateDisplay>(3840, 2160, true);
    // The X tools of the checks look at the test's display too.
    env_.set("DISPLAY", display_->name());
    driver_.emplace(test_support::PageDriverOptions{
        .page_html = probe_functions, .start_timeout = start_timeout, .step_timeout = start_timeout});
  }

  // The state that a step answered.
  json state_after(const char* step) {
    const json outcome = driver_->run(step);
    EXPECT_EQ(outcome.value("ok", false), true) << outcome.dump();
    return outcome.value("value", json::object());
  }

  // The window's geometry in the state is the X server's, client area and frame. A window manager
  // moves and resizes a window in several steps after its state changes, and the page asks one figure
  // at a time: once the server's figures have settled the page is asked again until both agree.
  void expect_geometry_as_the_server_has(json state) {
    const auto page_has = [&] {
      return json{{"inner_position", state["inner_position"]}, {"inner_size", state["inner_size"]},
                  {"outer_position", state["outer_position"]}, {"outer_size", state["outer_size"]}};
    };
    std::optional<x11::Geometry> inner, frame;
    json server_has;
    for (int asked = 0;; ++asked) {
      ASSERT_TRUE(x11::wait_for_settled_geometry(window_, start_timeout)) << "the window never settled";
      inner = x11::geometry(window_);
      frame = x11::frame_geometry(window_);
      ASSERT_TRUE(inner && frame);
      server_has = {{"inner_position", {{"value", {{"x", inner->x}, {"y", inner->y}}}}},
                    {"inner_size", {{"value", {{"width", inner->width}, {"height", inner->height}}}}},
                    {"outer_position", {{"value", {{"x", frame->x}, {"y", frame->y}}}}},
                    {"outer_size", {{"value", {{"width", frame->width}, {"height", frame->height}}}}}};
      if (page_has() == server_has || asked == 5) break;
      state = state_after("return await state();");
    }
    EXPECT_EQ(page_has(), server_has);
    EXPECT_GT(frame->height, inner->height) << "the window manager's frame has a title bar";
    // The webview fills the client area below the menu bar; of an odd number of pixels the toolkit's
    // logical pixels cover all but one.
    const auto& webview = state["webview_size"]["value"];
    const auto& at = state["webview_position"]["value"];
    EXPECT_EQ(at.value("x", -1), 0);
    EXPECT_GT(at.value("y", 0), 0) << "the menu bar is above the webview";
    EXPECT_NEAR(webview.value("width", 0), inner->width, 1);
    EXPECT_NEAR(at.value("y", 0) + webview.value("height", 0), inner->height, 1);
  }

  test_support::ScopedEnv env_;
  std::unique_ptr<test_support::PrivateDisplay> display_;
  std::optional<test_support::PageDriver> driver_;
  x11::WindowId window_ = 0;
};

TEST_F(WindowCommandsTest, AnswersInPhysicalPixelsAndTheMaximiseToggle) {
  ASSERT_TRUE(test_support::run_tool({"xdotool", "mousemove", std::to_string(pointer_x), std::to_string(pointer_y)}));
  auto& program = driver_->start({{"DISPLAY", display_->name()}, {"GDK_SCALE", "2"}});
  auto window = x11::wait_for_window("Ombrelta", program.pid(), start_timeout);
  ASSERT_TRUE(window) << program.standard_error();
  window_ = *window;
  ASSERT_TRUE(x11::wait_for_settled_geometry(window_, start_timeout)) << "the window manager never placed the window";

  const json opened = state_after(opened_state);
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened["join"], json({{"value", "/srv/a.png"}}));
  EXPECT_EQ(opened["listener"], json({{"value", 7}}));
  EXPECT_EQ(opened["get_all_webviews"], json({{"value", {{{"label", "main"}, {"windowLabel", "main"}}}}}));
  EXPECT_EQ(opened["scale_factor"], json({{"value", 2.0}}));
  EXPECT_EQ(opened["inner_size"], json({{"value", {{"width", 2560}, {"height", 1640}}}})) << "1280 x 820 at scale 2";
  EXPECT_EQ(opened["is_maximized"], json({{"value", false}}));
  EXPECT_EQ(opened["is_focused"], json({{"value", true}}));
  EXPECT_EQ(opened["cursor_position"], json({{"value", {{"x", double(pointer_x)}, {"y", double(pointer_y)}}}}));
  const auto& monitor = opened["current_monitor"]["value"];
  EXPECT_EQ(monitor["position"], json({{"x", 0}, {"y", 0}})) << monitor;
  EXPECT_EQ(monitor["size"], json({{"width", 3840}, {"height", 2160}})) << monitor;
  EXPECT_EQ(monitor["scaleFactor"], 2.0) << monitor;
  expect_geometry_as_the_server_has(opened);

  const json maximized = state_after(maximized_state);
  EXPECT_EQ(maximized["toggled"], json({{"value", nullptr}}));
  EXPECT_TRUE(maximized.value("reached", false)) << maximized.dump();
  EXPECT_GT(maximized["inner_size"]["value"].value("width", 0), 2560) << maximized.dump();
  expect_geometry_as_the_server_has(maximized);

  const json restored = state_after(restored_state);
  EXPECT_TRUE(restored.value("reached", false)) << restored.dump();
  EXPECT_EQ(restored["inner_size"], opened["inner_size"]);
  expect_geometry_as_the_server_has(restored);
}

}  // namespace
