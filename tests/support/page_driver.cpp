/*
 * Drives the real program's page step by step from a test over HTTP. The constructor starts an
 * HttpServer answering through answer() and an HttpsHarness mapping service_host() and other hosts
 * to it; start() then launches the program with the harness's mounts. The served /app page polls
 * /step?n= for queued steps, runs each and posts /result?n=, while step() queues under the mutex
 * shared with the server thread and waits for that post. Events are posted to /event with sequence
 * numbers, and events(), page_failure() and seen() read them back from the server's recorded
 * requests.
 */
#include "tests/support/page_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tests/support/service_host.hpp"

namespace test_support {
namespace {

using nlohmann::json;

// Step numbers live in sessionStorage so a reload resumes at the next step; `leaving` stops the
// old loop before its document goes. Each event post carries its own count because separate
// fetches may arrive out of order. A 204 on /step means nothing is queued yet, and the page
// retries after 20 ms.
constexpr const char* driver_script = R"js(
const invoke = (command, args) => window.__PANE__.core.invoke(command, args);
const listen = (event, handler) => window.__PANE__.event.listen(event, handler);
const post = (path, value) => fetch(path, {method: 'POST', body: JSON.stringify(value === undefined ? null : value)});
let leaving = false;
const reload = async (after) => {
  leaving = true;
  await after;
  location.reload();
};
// A text too long to post back whole goes as its length and SHA-256.
async function summary(value) {
  if (typeof value !== 'string' || value.length <= (1 << 20)) return value;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(value)));
  return {length: value.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')};
}
// The next step survives a reload, so the new document goes on where the old one left off.
const nextStep = '__page_driver_next_step';
async function drive() {
  let arrived = 0;
  for (const name of events)
    await listen(name, (e) => post('/event', {n: arrived++, event: e.event, payload: e.payload}));
  for (let n = Number(sessionStorage.getItem(nextStep) || 0); !leaving; ) {
    const answer = await fetch('/step?n=' + n);
    if (leaving) return;
    if (answer.status !== 200) { await new Promise((go) => setTimeout(go, 20)); continue; }
    const step = await answer.json();
    sessionStorage.setItem(nextStep, String(n + 1));
    let outcome;
    try {
      const value = 'script' in step
          ? await (new Function('invoke', 'listen', 'post', 'reload', 'return (async () => {' + step.script + '})()'))(
                invoke, listen, post, reload)
          : await invoke(step.cmd, step.args);
      outcome = {ok: true, value: value === undefined ? null : await summary(value)};
    } catch (error) {
      outcome = {ok: false, value: typeof error === 'string' ? error : String(error)};
    }
    await post('/result?n=' + n, outcome);
    n++;
  }
}
drive().catch((error) => post('/failed', {error: String(error)}));
</script>)js";

// JSON placed inside a script element: "</" would end the element.
std::string script_json(const json& value) {
  std::string text = value.dump();
  // Resumes after the three characters just written, so "</b>" becomes "<\/b>" once and is not
  // revisited.
  for (auto at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) text.replace(at, 2, "<\\/");
  return text;
}

}  // namespace

std::optional<std::string> PageDriver::unavailable_reason(bool own_display) {
  if (!own_display && !std::getenv("DISPLAY")) return "needs an X display (scripts/run-tests starts one)";
  if (auto reason = HttpsHarness::unavailable_reason()) return "no HTTPS harness: " + *reason;
  return std::nullopt;
}

PageDriver::PageDriver(PageDriverOptions options) : options_(std::move(options)) {
  // The handler runs on the server thread, which is why steps_ is read and written under mutex_.
  server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) { return answer(request); });
  std::vector<std::string> hosts{service_host()};
  hosts.insert(hosts.end(), options_.other_hosts.begin(), options_.other_hosts.end());
  harness_ = std::make_unique<HttpsHarness>(std::move(hosts), server_->port());
}

PageDriver::~PageDriver() = default;

std::optional<HttpResponse> PageDriver::answer(const HttpRequest& request) {
  // The test's own handler wins over everything below.
  if (options_.handler)
    if (auto own = options_.handler(request)) return own;
  // Result, event and failure posts get an empty 204; the server has already recorded them, and
  // they are read back from there.
  if (request.method == "POST") return HttpResponse::text(204, "");
  if (request.method != "GET") return std::nullopt;
  if (request.path == "/app")
    return HttpResponse::html("<!doctype html><meta charset=utf-8><title>driver</title>" + options_.page_html +
                              "<script>\nconst events = " + script_json(options_.events) + ";" + driver_script);
  // Anything else gives nothing, so the server tries its pages and then answers 404.
  if (request.path != "/step" || !request.query.starts_with("n=")) return std::nullopt;
  // "n=3" gives 3; text that is no number gives 0.
  const std::size_t n = std::strtoul(request.query.c_str() + 2, nullptr, 10);
  std::lock_guard lock(mutex_);
  // A step not yet queued gets 204 so the page waits and asks again.
  if (n >= steps_.size()) return HttpResponse::text(204, "");
  return HttpResponse{200, "application/json", {}, steps_[n].dump()};
}

ChildProcess& PageDriver::start(std::vector<EnvironmentChange> environment, std::vector<std::string> arguments) {
  auto options = program_options(home(), std::move(environment), std::move(arguments));
  // Without these mounts the program would resolve and trust the real hosts instead of the
  // loopback server.
  options.bind_mounts = harness_->bind_mounts();
  program_ = std::make_unique<ChildProcess>(options);
  return *program_;
}

std::size_t PageDriver::queue(json step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
  // The index is the number the page will ask for and post its result under.
  return steps_.size() - 1;
}

std::optional<json> PageDriver::outcome(std::size_t n, std::chrono::milliseconds timeout) const {
  const std::string query = "n=" + std::to_string(n);
  auto result = server_->wait_for(
      [&](const HttpRequest& r) { return r.method == "POST" && r.path == "/result" && r.query == query; }, timeout);
  if (!result) return std::nullopt;
  // The body is the page's outcome, {ok, value}; a body that is not JSON throws.
  return json::parse(result->body);
}

json PageDriver::step(json what) {
  const std::string shown = what.dump();
  const std::size_t n = queue(std::move(what));
  // Step 0 also covers starting the program and loading the page, hence its own longer timeout.
  auto result = outcome(n, n == 0 ? options_.start_timeout : options_.step_timeout);
  if (!result) {
    // A non-fatal failure with the page's error and the program's stderr; the empty object lets
    // the test go on.
    ADD_FAILURE() << "no outcome of step " << n << ": " << shown << "\npage failure: " << page_failure()
                  << "\nstderr:\n" << (program_ ? program_->standard_error() : "(not started)");
    return json::object();
  }
  return std::move(*result);
}

json PageDriver::call(const std::string& command, json args) {
  return step({{"cmd", command}, {"args", std::move(args)}});
}

json PageDriver::run(const std::string& script) { return step({{"script", script}}); }

std::vector<json> PageDriver::events() const {
  std::vector<std::pair<int, json>> numbered;
  for (const auto& request : server_->requests()) {
    if (request.method != "POST" || request.path != "/event") continue;
    auto body = json::parse(request.body);
    // Bodies without a count get -1 and sort first; the stable sort keeps arrival order among
    // equal counts.
    numbered.emplace_back(body.value("n", -1), json{{"event", body["event"]}, {"payload", body["payload"]}});
  }
  std::ranges::stable_sort(numbered, {}, &std::pair<int, json>::first);
  std::vector<json> received;
  for (auto& [n, event] : numbered) received.push_back(std::move(event));
  return received;
}

std::string PageDriver::page_failure() const {
  // Only the first failure report counts; "none" when the page never posted one.
  for (const auto& request : server_->requests())
    if (request.method == "POST" && request.path == "/failed") return request.body;
  return "none";
}

std::string PageDriver::seen() const {
  std::string text = "requests:\n";
  for (const auto& r : server_->requests()) {
    text += "  " + r.method + " " + r.host() + " " + r.target;
    // Bodies are cut to 200 characters so that large payloads keep the listing readable.
    if (!r.body.empty()) text += " " + r.body.substr(0, 200) + (r.body.size() > 200 ? "..." : "");
    text += "\n";
  }
  return text + "stderr:\n" + (program_ ? program_->standard_error() : "(not started)");
}

}  // namespace test_support
