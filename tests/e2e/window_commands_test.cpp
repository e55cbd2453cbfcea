// The window, webview, path and app commands in the real program, called by a page at the service origin,
// on a display of the test's own with a window manager and a scale factor of 2: the answers in physical
// pixels are checked against the X server's, and the maximise toggle against the window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/private_display.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/service_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HttpRequest;
using test_support::HttpResponse;
namespace x11 = test_support::x11;

constexpr auto start_timeout = 90s;
constexpr int pointer_x = 1001, pointer_y = 777;  // odd: a halved and doubled figure would show

// Reports the window in three states: as it opened, maximised, restored. Before each report it waits
// until the test lets it go on (GET /go?n=N answers 200): first until the window manager has placed
// the window, then after the test has compared each report with the X server.
constexpr const char* probe_page = R"html(<!doctype html><meta charset=utf-8><title>probe</title><script>
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const call = (command, args) => window.__PANE__.core.invoke(command, args).then(
    (value) => ({value}), (error) => ({error: String(error)}));
const report = (step, body) => fetch('/report?step=' + step, {method: 'POST', body: JSON.stringify(body)});
async function gate(n) {
  for (let i = 0; i < 1200; ++i) {
    if ((await fetch('/go?n=' + n)).status === 200) return;
    await sleep(100);
  }
}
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
(async () => {
  await gate(1);
  const opened = await state();
  opened.join = await call('plugin:path|join', {paths: ['/srv', 'in', '../a.png']});
  opened.listener = await call('plugin:app|register_listener', {event: 'back-button', handler: 7});
  await report(1, opened);
  await gate(2);
  const toggled = await call('plugin:window|internal_toggle_maximize');
  const reached = await until(true);
  await report(2, {toggled, reached, ...await state()});
  await gate(3);
  await call('plugin:window|internal_toggle_maximize');
  await report(3, {reached: await until(false), ...await state()});
})();
</script>)html";

class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test_support::HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
    display_ = std::make_unique<test_support::PrivateDisplay>(3840, 2160, true);
    // The X tools of the checks look at the test's display too.
    env_.set("DISPLAY", display_->name());
    server_ =
        std::make_unique<test_support::HttpServer>([this](const HttpRequest& request) -> std::optional<HttpResponse> {
          if (request.method == "POST" && request.path == "/report") return HttpResponse::text(204, "");
          if (request.path == "/go") {
            std::lock_guard lock(mutex_);
            const int step = std::atoi(request.query.substr(request.query.find('=') + 1).c_str());
            return HttpResponse::text(request.query.starts_with("n=") && step <= released_ ? 200 : 404, "");
          }
          if (request.method == "GET" && request.path == "/app") return HttpResponse::html(probe_page);
          return std::nullopt;
        });
    harness_ = std::make_unique<test_support::HttpsHarness>(std::vector{test_support::service_host()}, server_->port());
  }

  void release(int step) {
    std::lock_guard lock(mutex_);
    released_ = step;
  }

  json report(int step) {
    auto request = server_->wait_for(
        [&](const HttpRequest& r) {
          return r.method == "POST" && r.path == "/report" && r.query == "step=" + std::to_string(step);
        },
        start_timeout);
    if (!request) {
      ADD_FAILURE() << "no report " << step << "; stderr:\n" << program_->standard_error();
      return json::object();
    }
    return json::parse(request->body);
  }

  // The window's geometry in the report is the X server's, client area and frame.
  void expect_geometry_as_the_server_has(const json& state) {
    auto inner = x11::geometry(window_);
    auto frame = x11::frame_geometry(window_);
    ASSERT_TRUE(inner && frame);
    EXPECT_EQ(state["inner_position"], json({{"value", {{"x", inner->x}, {"y", inner->y}}}}));
    EXPECT_EQ(state["inner_size"], json({{"value", {{"width", inner->width}, {"height", inner->height}}}}));
    EXPECT_EQ(state["outer_position"], json({{"value", {{"x", frame->x}, {"y", frame->y}}}}));
    EXPECT_EQ(state["outer_size"], json({{"value", {{"width", frame->width}, {"height", frame->height}}}}));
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
  test_support::TempDir home_;
  std::unique_ptr<test_support::PrivateDisplay> display_;
  std::mutex mutex_;
  int released_ = 0;
  std::unique_ptr<test_support::HttpServer> server_;
  std::unique_ptr<test_support::HttpsHarness> harness_;
  std::unique_ptr<test_support::ChildProcess> program_;
  x11::WindowId window_ = 0;
};

TEST_F(WindowCommandsTest, AnswersInPhysicalPixelsAndTheMaximiseToggle) {
  ASSERT_TRUE(test_support::run_tool({"xdotool", "mousemove", std::to_string(pointer_x), std::to_string(pointer_y)}));
  auto options = test_support::program_options(home_.path(), {{"DISPLAY", display_->name()}, {"GDK_SCALE", "2"}});
  options.bind_mounts = harness_->bind_mounts();
  program_ = std::make_unique<test_support::ChildProcess>(options);
  auto window = x11::wait_for_window("Ombrelta", program_->pid(), start_timeout);
  ASSERT_TRUE(window) << program_->standard_error();
  window_ = *window;
  ASSERT_TRUE(x11::wait_for_settled_geometry(window_, start_timeout)) << "the window manager never placed the window";
  release(1);

  const json opened = report(1);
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
  release(2);

  const json maximized = report(2);
  EXPECT_EQ(maximized["toggled"], json({{"value", nullptr}}));
  EXPECT_TRUE(maximized.value("reached", false)) << maximized.dump();
  EXPECT_GT(maximized["inner_size"]["value"].value("width", 0), 2560) << maximized.dump();
  expect_geometry_as_the_server_has(maximized);
  release(3);

  const json restored = report(3);
  EXPECT_TRUE(restored.value("reached", false)) << restored.dump();
  EXPECT_EQ(restored["inner_size"], opened["inner_size"]);
  expect_geometry_as_the_server_has(restored);
}

}  // namespace
