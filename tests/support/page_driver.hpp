#pragma once
// The real program on a page at the service origin, driven step by step by the test: a loopback server that
// the program reaches as the service (and as any other hosts the test names) through the HTTPS harness, a
// home of the test's own, and a driver page at /app that takes the test's steps one at a time (it polls
// GET /step?n=N until step N is queued), runs each and posts its outcome to /result?n=N.
//
// A step is {"cmd": ..., "args": ...}, a call through the bridge, or {"script": ...}, the body of an async
// function that sees `invoke` and `listen` (the page object's), `post(path, value)` (a JSON POST to the
// server) and `reload(after)`: the page takes no more steps in this document from then on, reloads once the
// promise `after` (if any) has settled, and the new document goes on with the next step. Its outcome is
// {"ok": true, "value": what it answered, null for nothing} or {"ok": false, "value": the error's text}; a
// text over 1 MiB comes back as {"length", "sha256"} instead. A failure of the driver itself is posted to
// /failed.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {

struct PageDriverOptions {
  // Served beside the service host, with the certificate.
  std::vector<std::string> other_hosts;
  // The test's own answers, tried before the driver's; nothing passes a request on. The driver answers
  // GET /app with its page, GET /step, and every POST with 204.
  HttpServer::Handler handler;
  // HTML put in the driver page before its script: elements that steps use.
  std::string page_html;
  // Page events the page listens to before its first step; each arrival is posted to /event.
  std::vector<std::string> events;
  // The bound on the first step's outcome (the page has to load) and on each later one's.
  std::chrono::milliseconds start_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds step_timeout = std::chrono::seconds(20);
};

class PageDriver {
 public:
  // Why these tests cannot run here (no HTTPS harness, or no DISPLAY unless the test brings its own
  // display); nothing when they can.
  static std::optional<std::string> unavailable_reason(bool own_display = false);

  // Serves the page; the program is not started yet. Throws std::runtime_error when the server or the
  // harness cannot be made.
  explicit PageDriver(PageDriverOptions options = {});
  ~PageDriver();
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  // Starts the real program with `environment` on top of program_options(home()), in the harness's view of
  // the system. Without OMBRELTA_TARGET_URL the start page goes on to the compiled-in service origin.
  ChildProcess& start(std::vector<EnvironmentChange> environment = {}, std::vector<std::string> arguments = {});
  ChildProcess& program() { return *program_; }

  // Queues a step and returns its number; the page takes it once it is done with the earlier ones.
  std::size_t queue(nlohmann::json step);
  // The outcome of step `n`, once the page has posted it within `timeout`.
  std::optional<nlohmann::json> outcome(std::size_t n, std::chrono::milliseconds timeout) const;
  // Queues a step and waits for its outcome; a step without one within the bound is a test failure
  // (telling the step, the page's failure and the program's standard error) and gives an empty object.
  nlohmann::json step(nlohmann::json step);
  nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object());
  nlohmann::json run(const std::string& script);

  // The page events received so far, {"event", "payload"} in the order in which the page received them.
  std::vector<nlohmann::json> events() const;

  // The requests so far, one a line, and the program's standard error: for failure messages.
  std::string seen() const;

  HttpServer& server() { return *server_; }
  HttpsHarness& harness() { return *harness_; }
  const std::filesystem::path& home() const { return home_.path(); }
  const PageDriverOptions& options() const { return options_; }

 private:
  std::optional<HttpResponse> answer(const HttpRequest& request);
  std::string page_failure() const;

  PageDriverOptions options_;
  TempDir home_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> steps_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpsHarness> harness_;
  std::unique_ptr<ChildProcess> program_;
};

}  // namespace test_support
