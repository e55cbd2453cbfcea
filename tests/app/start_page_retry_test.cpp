// The start page's waiting screen in the framework's own window, with the program's window settings and
// the embedded start page served under the own scheme: a loopback target that refuses connections, one
// that resets them and then answers (with a burst of network changes in between), and a failure inside
// the remote page, which keeps the webview's error page. A stand-in page object answers cmd_target_url.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "assets/embedded.hpp"
#include "config/context.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/asset_scheme.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/webview_harness.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr const char* waiting_page = "pane://localhost/index.html?waiting";
constexpr const char* target_page = "<!doctype html><title>target</title><p>target";

// A loopback port with nothing listening: connections to it are refused until a server takes it.
std::uint16_t refusing_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string app_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/app?platform=linux", port); }

std::string page_object_answering(const std::string& target) {
  return "window.__PANE__ = {core: {invoke: (command) => command === 'cmd_target_url' ? Promise.resolve(" +
         nlohmann::json(target).dump() + ") : Promise.reject('unexpected')}};";
}

class StartPageRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    app_ = pane::testing::make_detached_app();
    auto& core = app_.core();
    core.context = ombrelta::config::build_generated_context(ombrelta::assets::make_asset_table());
    core.web_context = base::GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    pane::register_asset_scheme(core, core.web_context.get());
  }
  void TearDown() override {
    if (!app_) return;
    app_.core().webviews.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The program's main window, whose start page is told `target`.
  void open(const std::string& target) {
    auto& core = app_.core();
    core.page_scripts_filled = {page_object_answering(target)};
    auto webview = pane::Webview::create(core, core.context.config.windows.front());
    ASSERT_TRUE(webview) << webview.error().message;
    view_ = (*webview)->webview();
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       const char* uri = webkit_web_view_get_uri(view);
                       if (event == WEBKIT_LOAD_COMMITTED) *static_cast<std::string*>(data) = uri ? uri : "";
                     }),
                     &committed_);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       static_cast<std::vector<std::string>*>(data)->push_back(
                           webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                       return FALSE;
                     }),
                     &started_);
    core.webviews["main"] = std::move(*webview);
  }

  // The address of the document shown, once its load has committed.
  const std::string& shown() const { return committed_; }
  // Navigations asked for, by address.
  long loads_of(const std::string& uri) const { return std::ranges::count(started_, uri); }
  bool shows(const std::string& condition, unsigned seconds = 30) {
    return test_support::wait_for_script(view_, condition, seconds);
  }
  std::optional<std::string> evaluate(const std::string& script) { return test_support::evaluate_in(view_, script); }
  bool run_until(const std::function<bool()>& done, unsigned seconds = 30) {
    return test_support::run_main_loop_until(done, seconds);
  }

  pane::ApplicationHandle app_;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> started_;
  std::string committed_;
};

TEST_F(StartPageRetryTest, RefusedTargetShowsTheWaitingScreenUntilItAnswers) {
  const std::uint16_t port = refusing_port();
  const std::string target = app_address(port);
  open(target);

  ASSERT_TRUE(shows(fmt::format(R"(location.href === "{}" && document.getElementById("s").textContent === )"
                                R"("Waiting for a connection…")",
                                waiting_page)))
      << "shown: " << shown();
  EXPECT_TRUE(shows("document.getAnimations().some((a) => a.playState === 'running')")) << "the bar moves";
  evaluate("window.sameDocument = true");
  // Two more attempts, after 1 s and 2 s: each leaves the waiting screen as it is.
  ASSERT_TRUE(run_until([&] { return loads_of(target) >= 3; }));
  EXPECT_EQ(shown(), waiting_page);
  EXPECT_EQ(evaluate("window.sameDocument === true"), "true") << "the waiting screen was loaded again";

  HttpServer server({}, port);
  server.serve("/app", target_page);
  ASSERT_TRUE(run_until([&] { return shown() == target; })) << "shown: " << shown();
  EXPECT_TRUE(shows("document.title === 'target'"));
  EXPECT_EQ(evaluate("history.length"), "1") << "neither the start page nor the waiting screen stays behind";
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(StartPageRetryTest, FlappingTargetAndANetworkChangeBurstGiveOneAttemptAtATime) {
  // Three resets, one answer, and resets again for anything after it.
  std::atomic<int> answered = 0;
  HttpServer server([&](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.path != "/app") return HttpResponse::text(404, "");
    return ++answered == 4 ? HttpResponse::html(target_page) : HttpResponse::connection_reset();
  });
  const std::string target = server.origin() + "/app?platform=linux";
  open(target);
  ASSERT_TRUE(run_until([&] { return server.requests().size() == 3; }));
  // The pause in force is now 4 s; a burst of changes brings one attempt, about a second after the last.
  for (int i = 0; i < 50; ++i) g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  ASSERT_TRUE(run_until([&] { return shown() == target; })) << "shown: " << shown();
  EXPECT_TRUE(shows("document.title === 'target'"));

  // Past the pauses that a second navigation or a retry after the answer would take: nothing comes.
  EXPECT_FALSE(run_until([&] { return server.requests().size() > 4; }, 4));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(loads_of(target), 4);
  auto gap = [&](std::size_t i) { return requests[i].received - requests[i - 1].received; };
  EXPECT_GE(gap(1), 950ms);
  EXPECT_GE(gap(2), 1950ms);
  EXPECT_GE(gap(3), 950ms) << "attempts stay a second apart however often the network changes";
  EXPECT_LT(gap(3), 3500ms) << "the change did not bring the attempt forward";
}

TEST_F(StartPageRetryTest, FailureInsideTheRemotePageKeepsTheWebviewsErrorPage) {
  HttpServer server;
  server.serve("/app", target_page);
  const std::string target = server.origin() + "/app?platform=linux";
  open(target);
  ASSERT_TRUE(run_until([&] { return shown() == target; }));
  ASSERT_TRUE(shows("document.title === 'target'"));

  const std::string elsewhere = app_address(refusing_port());
  evaluate("location.href = " + nlohmann::json(elsewhere).dump());
  ASSERT_TRUE(run_until([&] { return shown() == elsewhere; }));
  EXPECT_TRUE(shows("document.body.textContent.includes('Connection refused')")) << "the webview's error page";
  EXPECT_FALSE(run_until([&] { return loads_of(elsewhere) > 1 || shown() != elsewhere; }, 3)) << "no retries";
}

}  // namespace
