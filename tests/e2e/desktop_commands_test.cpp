// The shell, opener, OS, notification and process commands in the real program, called by a page at the
// service origin: links reach a stand-in desktop opener on PATH (a click on a target="_blank" link
// included), a notification reaches a stand-in notification service on a private session bus, and the
// page's exit ends the program with its code.
//
// The page runs the steps the test queues (it polls GET /step?n=N: a command to call, or a link to
// click) and posts each outcome to /result?n=N.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/service_host.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::HttpsHarness;
using test_support::service_host;
using test_support::TempDir;

constexpr auto start_timeout = 60s;
constexpr auto step_timeout = 20s;

const std::string driver_page = R"js(<!doctype html><meta charset=utf-8><title>desktop</title>
<a id="blank" href="https://example.test/new window" target="_blank">help</a>
<script>
const post = (path, value) => fetch(path, {method: 'POST', body: JSON.stringify(value)});
async function run() {
  for (let n = 0;; ) {
    const answer = await fetch('/step?n=' + n);
    if (answer.status !== 200) { await new Promise((go) => setTimeout(go, 20)); continue; }
    const step = await answer.json();
    let outcome;
    try {
      if (step.click) {
        const event = new MouseEvent('click', {bubbles: true, cancelable: true, button: 0});
        const taken = !document.getElementById(step.click).dispatchEvent(event);
        outcome = {ok: true, value: taken ? 'taken' : 'not taken'};
      } else {
        outcome = {ok: true, value: await window.__PANE__.core.invoke(step.cmd, step.args)};
      }
    } catch (error) {
      outcome = {ok: false, value: typeof error === 'string' ? error : String(error)};
    }
    await post('/result?n=' + n, outcome);
    n++;
  }
}
run().catch((error) => post('/failed', {error: String(error)}));
</script>)js";

class DesktopCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    if (auto reason = HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
    // A desktop opener that appends its arguments, one call a line, to a record beside it.
    auto opener = bin_.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.calls\"\n");
    fs::permissions(opener, fs::perms(0755));
    notifications_ = test_support::notification_service(bus_.address());

    server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) -> std::optional<HttpResponse> {
      if (request.method == "POST") return HttpResponse::text(204, "");
      if (request.path == "/app") return HttpResponse::html(driver_page);
      if (request.path != "/step") return std::nullopt;
      std::lock_guard lock(mutex_);
      const std::size_t n = std::stoul(request.query.substr(request.query.find('=') + 1));
      if (n >= steps_.size()) return HttpResponse::text(204, "");
      return HttpResponse{200, "application/json", {}, steps_[n].dump()};
    });
    harness_ = std::make_unique<HttpsHarness>(std::vector<std::string>{service_host()}, server_->port());
    const char* path = std::getenv("PATH");
    auto options = test_support::program_options(
        home_.path(), {{"PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin")},
                       {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                       {"LC_ALL", std::nullopt},
                       {"LC_MESSAGES", std::nullopt},
                       {"LANG", "de_AT.UTF-8"}});
    options.bind_mounts = harness_->bind_mounts();
    program_ = std::make_unique<ChildProcess>(options);
  }

  // Queues a step; the page takes it when it is done with the earlier ones.
  std::size_t queue(json what) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(what));
    return steps_.size() - 1;
  }
  std::optional<HttpRequest> result_of(std::size_t n, std::chrono::milliseconds timeout) {
    const std::string query = "n=" + std::to_string(n);
    return server_->wait_for(
        [&](const HttpRequest& r) { return r.method == "POST" && r.path == "/result" && r.query == query; }, timeout);
  }
  // Queues a step and returns its outcome, {"ok": answered with a value, "value": ...}.
  json step(json what) {
    const std::size_t n = queue(std::move(what));
    auto result = result_of(n, n == 0 ? start_timeout : step_timeout);
    if (!result) {
      ADD_FAILURE() << "no outcome of step " << n << "; page failure: " << page_failure() << "\nstderr:\n"
                    << program_->standard_error();
      return json::object();
    }
    return json::parse(result->body);
  }
  json call(const std::string& command, json args = json::object()) {
    return step({{"cmd", command}, {"args", std::move(args)}});
  }

  // The desktop opener's calls so far, one line each.
  std::vector<std::string> opened() const {
    std::ifstream in(bin_.path() / "xdg-open.calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string page_failure() const {
    for (const auto& request : server_->requests())
      if (request.path == "/failed") return request.body;
    return "none";
  }

  TempDir home_;
  TempDir bin_;
  test_support::PrivateSessionBus bus_;
  std::unique_ptr<test_support::StandInService> notifications_;
  std::mutex mutex_;
  std::vector<json> steps_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpsHarness> harness_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(DesktopCommandsTest, EachPlugInAnswersThePageAndExitEndsTheProgram) {
  const json ok_null = {{"ok", true}, {"value", nullptr}};
  EXPECT_EQ(call("plugin:os|platform"), (json{{"ok", true}, {"value", "linux"}}));
  EXPECT_EQ(call("plugin:os|locale"), (json{{"ok", true}, {"value", "de-AT"}}));

  // Links: through the shell, the opener and a click; a scheme outside the scope opens nothing.
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.test/shell"}}), ok_null);
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "mailto:help@example.test"}}), ok_null);
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            (json{{"ok", false}, {"value", "open_url: not allowed to open url file:///etc/passwd"}}));
  EXPECT_EQ(step({{"click", "blank"}}), (json{{"ok", true}, {"value", "taken"}}));
  // The launcher runs detached: its record may come after the answers.
  const std::vector<std::string> links = {"https://example.test/shell", "mailto:help@example.test",
                                          "https://example.test/new%20window"};
  EXPECT_TRUE(test_support::eventually([&] { return opened().size() >= links.size(); }, step_timeout));
  EXPECT_EQ(opened(), links);

  EXPECT_EQ(call("plugin:notification|notify", {{"title", "Upload done"}, {"body", "3 photos"}}), ok_null);
  ASSERT_TRUE(notifications_->wait_for_calls(1));
  base::GCharsPtr shown(g_variant_print(notifications_->calls().at(0).parameters.get(), FALSE));
  EXPECT_NE(std::string(shown.get()).find("'Upload done', '3 photos'"), std::string::npos) << shown.get();

  // The page's exit never answers: the program ends with the page's code.
  const std::size_t exit_step = queue({{"cmd", "plugin:process|exit"}, {"args", {{"code", 7}}}});
  auto status = program_->wait_exit(step_timeout);
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 7) << test_support::describe(*status) << "\n" << program_->standard_error();
  EXPECT_FALSE(result_of(exit_step, 0ms));
}

}  // namespace
