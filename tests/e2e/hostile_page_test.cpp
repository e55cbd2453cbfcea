// Hostile pages against the real program, at the service origin through the HTTPS harness: a frame of
// another origin inside the service page, and the service page's own calls with arguments that cannot be
// read whole. Whatever they do, the program lives and goes on answering the service page.
//
// The page driver runs the scripts the test queues on the service page; the frame posts what it could
// reach to /frame-report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "config/deployment.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/page_driver.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::PageDriver;

constexpr auto step_timeout = 30s;
constexpr const char* frame_host = "other.example";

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
    if (auto reason = PageDriver::unavailable_reason()) GTEST_SKIP() << *reason;
    driver_.emplace(test_support::PageDriverOptions{
        .other_hosts = {frame_host},
        .handler = [](const HttpRequest& request) -> std::optional<HttpResponse> {
          if (request.method == "GET" && request.path == "/frame") return HttpResponse::html(frame_page);
          return std::nullopt;
        },
        .step_timeout = step_timeout});
    driver_->start();
  }

  // Has the service page run `script` (an async function body given `invoke`); {"ok": ..., "value": ...}.
  json run(const std::string& script) { return driver_->run(script); }

  // The service page still gets its answers.
  void expect_answered() {
    EXPECT_EQ(run("return await invoke('cmd_target_url');"),
              (json{{"ok", true}, {"value", std::string(ombrelta::deployment::service_origin) + "/app?platform=linux"}}));
    EXPECT_TRUE(driver_->program().running()) << driver_->program().standard_error();
  }

  std::optional<PageDriver> driver_;
};

TEST_F(HostilePageTest, AFrameOfAnotherOriginFindsNothingToPostToAndThePageIsAnswered) {
  expect_answered();
  run("const frame = document.createElement('iframe'); frame.src = 'https://other.example/frame';"
      "document.body.appendChild(frame);");
  auto report = driver_->server().wait_for(
      [](const HttpRequest& r) { return r.method == "POST" && r.path == "/frame-report" && r.host() == frame_host; },
      step_timeout);
  ASSERT_TRUE(report) << driver_->seen();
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

TEST_F(HostilePageTest, ALargeEventGoesBothWaysWholeAndOneThatIsNotJsonIsRefused) {
  // Over 256 KiB of payload text the page's emit posts it, and the shell offers it back as a transfer from
  // the service origin: the listener hears it whole, after the small event sent before it.
  EXPECT_EQ(run("const heard = [];"
                "await window.__PANE__.event.listen('big', (e) => heard.push(e.payload));"
                "const text = 'x\\u00e9\\u{1F600}'.repeat(200000);"
                "await window.__PANE__.event.emit('big', 'small');"
                "await window.__PANE__.event.emit('big', {text});"
                "while (heard.length < 2) await new Promise((go) => setTimeout(go, 20));"
                "return [heard[0], heard[1].text === text, heard[1].text.length];"),
            (json{{"ok", true}, {"value", {"small", true, 800000}}}));
  const std::string refused = "invalid args `payload` for command `emit`: ";
  struct Case {
    std::string script, refusal;
  };
  const Case cases[] = {
      {"let payload = 'x'.repeat(300000); for (let i = 0; i < 600; i++) payload = [payload];"
       "return await window.__PANE__.event.emit('big', payload);",
       refused + "more than 512 levels of nesting"},
      {"return await window.__PANE__.__upload('plugin:event|emit', {event: 'big', size: 300000, __transfer: true},"
       " new Uint8Array(300000));",
       refused + "not valid JSON at byte 1: a value was expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), (json{{"ok", false}, {"value", c.refusal}}));
  }
  expect_answered();
}

}  // namespace
