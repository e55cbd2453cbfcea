// Hostile pages against the real program, at the service origin through the HTTPS harness: a frame of
// another origin inside the service page, and the service page's own calls with arguments that cannot be
// read whole. Whatever they do, the program lives and goes on answering the service page.
//
// The service page runs the scripts the test queues (it polls GET /step?n=N) and posts each outcome to
// /result?n=N; the frame posts what it could reach to /frame-report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/deployment.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/service_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::HttpsHarness;
using test_support::service_host;

constexpr auto start_timeout = 60s;
constexpr auto step_timeout = 30s;
constexpr const char* frame_host = "other.example";

const std::string driver_page = R"js(<!doctype html><meta charset=utf-8><title>service</title><script>
const post = (path, value) => fetch(path, {method: 'POST', body: JSON.stringify(value)});
const invoke = (cmd, args) => window.__PANE__.core.invoke(cmd, args);
(async () => {
  for (let n = 0;; ) {
    const answer = await fetch('/step?n=' + n);
    if (answer.status !== 200) { await new Promise((go) => setTimeout(go, 20)); continue; }
    const step = await answer.json();
    let outcome;
    try {
      outcome = {ok: true, value: await (new Function('invoke', 'return (async () => {' + step.script + '})()'))(invoke)};
    } catch (error) {
      outcome = {ok: false, value: typeof error === 'string' ? error : String(error)};
    }
    await post('/result?n=' + n, outcome);
    n++;
  }
})();
</script>)js";

// Everything a frame of another origin could use to reach the bridge, and what it got.
const std::string frame_page = R"js(<!doctype html><meta charset=utf-8><title>frame</title><script>
(async () => {
  const report = {};
  const handlers = window.webkit && window.webkit.messageHandlers;
  report.handlerNames = handlers ? Reflect.ownKeys(handlers).length : 0;
  report.pageObject = typeof window.__PANE__;
  try { report.parentPageObject = typeof parent.__PANE__; } catch (error) { report.parentPageObject = 'throws'; }
  // Every handler it can find gets 2,000 calls with a guessed key and 20 bodies of 8 MiB.
  const found = handlers ? ['__pane_ipc', 'ipc', 'pane'].map((name) => handlers[name]).filter(Boolean) : [];
  report.found = found.length;
  report.settled = 0;
  const big = 'x'.repeat(8 << 20);
  for (const handler of found) {
    for (let i = 0; i < 2000; i++)
      handler.postMessage(['AAAAAAAAAAAAAAAAAAAA', 'j"cmd_target_url"', '{}']).then(() => report.settled++, () => report.settled++);
    for (let i = 0; i < 20; i++) handler.postMessage(big).then(() => report.settled++, () => report.settled++);
  }
  parent.postMessage('__pane_ipc ' + big.slice(0, 64), '*');
  await fetch('/frame-report', {method: 'POST', body: JSON.stringify(report)});
})();
</script>)js";

class HostilePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    if (auto reason = HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
    server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) -> std::optional<HttpResponse> {
      if (request.method == "POST") return HttpResponse::text(204, "");
      if (request.path == "/app") return HttpResponse::html(driver_page);
      if (request.path == "/frame") return HttpResponse::html(frame_page);
      if (request.path != "/step") return std::nullopt;
      std::lock_guard lock(mutex_);
      const std::size_t n = std::stoul(request.query.substr(request.query.find('=') + 1));
      if (n >= steps_.size()) return HttpResponse::text(204, "");
      return HttpResponse{200, "application/json", {}, json{{"script", steps_[n]}}.dump()};
    });
    harness_ = std::make_unique<HttpsHarness>(std::vector<std::string>{service_host(), frame_host}, server_->port());
    auto options = test_support::program_options(home_.path());
    options.bind_mounts = harness_->bind_mounts();
    program_ = std::make_unique<ChildProcess>(options);
  }

  // Has the service page run `script` (an async function body given `invoke`); {"ok": ..., "value": ...}.
  json run(const std::string& script) {
    std::size_t n;
    {
      std::lock_guard lock(mutex_);
      n = steps_.size();
      steps_.push_back(script);
    }
    const std::string query = "n=" + std::to_string(n);
    auto result = server_->wait_for(
        [&](const HttpRequest& r) { return r.method == "POST" && r.path == "/result" && r.query == query; },
        n == 0 ? start_timeout : step_timeout);
    if (!result) {
      ADD_FAILURE() << "no outcome of step " << n << ":\n" << script << "\nstderr:\n" << program_->standard_error();
      return json::object();
    }
    return json::parse(result->body);
  }

  // The service page still gets its answers.
  void expect_answered() {
    EXPECT_EQ(run("return await invoke('cmd_target_url');"),
              (json{{"ok", true}, {"value", std::string(ombrelta::deployment::service_origin) + "/app?platform=linux"}}));
    EXPECT_TRUE(program_->running()) << program_->standard_error();
  }

  test_support::TempDir home_;
  std::mutex mutex_;
  std::vector<std::string> steps_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpsHarness> harness_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(HostilePageTest, AFrameOfAnotherOriginFindsNothingToPostToAndThePageIsAnswered) {
  expect_answered();
  run("const frame = document.createElement('iframe'); frame.src = 'https://other.example/frame';"
      "document.body.appendChild(frame);");
  auto report = server_->wait_for(
      [](const HttpRequest& r) { return r.method == "POST" && r.path == "/frame-report" && r.host() == frame_host; },
      step_timeout);
  ASSERT_TRUE(report) << program_->standard_error();
  EXPECT_EQ(json::parse(report->body),
            (json{{"handlerNames", 0}, {"pageObject", "undefined"}, {"parentPageObject", "throws"}, {"found", 0},
                  {"settled", 0}}));
  expect_answered();
}

TEST_F(HostilePageTest, ArgumentsThatCannotBeReadWholeAreRefusedNamingTheCommand) {
  const std::string limit = "more than 268435456 bytes (256 MiB), the most one call may carry";
  struct Case {
    std::string script, refusal;
  };
  const Case cases[] = {
      {"let payload = 1; for (let i = 0; i < 600; i++) payload = [payload];"
       "return await invoke('plugin:event|emit', {event: 'deep', payload});",
       "invalid args `args` for command `plugin:event|emit`: more than 512 levels of nesting"},
      // Run with no arguments, this would watch the Pictures folder (or say there is none).
      {"return await invoke('cmd_start_backup_watch', {folder: '/nonexistent\\uD800'});",
       "invalid args `args` for command `cmd_start_backup_watch`: not valid JSON at byte 30: invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"return await invoke('cmd_target_url\\uD800');", "Command name is not valid text"},
      {"return await invoke('cmd_read_dropped_file', {path: 'x'.repeat(256 * 1024 * 1024)});",
       "invalid args `args` for command `cmd_read_dropped_file`: " + limit},
      {"return await invoke('cmd_read_dropped_file', new Uint8Array(256 * 1024 * 1024 + 1));",
       "invalid args `args` for command `cmd_read_dropped_file`: " + limit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), (json{{"ok", false}, {"value", c.refusal}}));
  }
  expect_answered();
}

}  // namespace
