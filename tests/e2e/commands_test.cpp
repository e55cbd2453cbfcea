// The page commands in the real program, called by a page at the service origin: a backup watch on a
// temporary folder reports new and renamed media files as page events, a missing folder leaves the
// running watch alone, a stop ends the events, and a named file comes back as Base64.
//
// The page runs the calls the test queues (it polls GET /step?n=N), posts each outcome to
// /result?n=N, and posts every "ombrelta://backup/new-file" event to /event with its arrival number.
#include <fcntl.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/gref.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/service_host.hpp"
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
constexpr const char* new_file_event = "ombrelta://backup/new-file";

const std::string driver_page = std::string(R"js(<!doctype html><meta charset=utf-8><title>commands</title><script>
const post = (path, value) => fetch(path, {method: 'POST', body: JSON.stringify(value)});
// A text too long to post back whole goes as its length and SHA-256.
async function summary(value) {
  if (typeof value !== 'string' || value.length <= (1 << 20)) return value;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(value)));
  return {length: value.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')};
}
let arrived = 0;
async function run() {
  await window.__PANE__.event.listen(')js") + new_file_event + R"js(', (e) => {
    post('/event', {n: arrived++, event: e.event, payload: e.payload});
  });
  for (let n = 0;; ) {
    const answer = await fetch('/step?n=' + n);
    if (answer.status !== 200) { await new Promise((go) => setTimeout(go, 20)); continue; }
    const step = await answer.json();
    let outcome;
    try {
      outcome = {ok: true, value: await summary(await window.__PANE__.core.invoke(step.cmd, step.args))};
    } catch (error) {
      outcome = {ok: false, value: typeof error === 'string' ? error : String(error)};
    }
    await post('/result?n=' + n, outcome);
    n++;
  }
}
run().catch((error) => post('/failed', {error: String(error)}));
</script>)js";

// An empty file: its creation is the one change that passes the handler (closing it does not).
void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ::close(fd);
}

std::string os_error(int number) { return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")"; }

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    if (auto reason = HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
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
    // No OMBRELTA_TARGET_URL: the start page goes on to the compiled-in service origin.
    auto options = test_support::program_options(home_.path());
    options.bind_mounts = harness_->bind_mounts();
    program_ = std::make_unique<ChildProcess>(options);
  }

  // Has the page call `command` and returns its outcome, {"ok": answered with a value, "value": ...}.
  json call(const std::string& command, json args = json::object()) {
    std::size_t n;
    {
      std::lock_guard lock(mutex_);
      n = steps_.size();
      steps_.push_back({{"cmd", command}, {"args", std::move(args)}});
    }
    const std::string query = "n=" + std::to_string(n);
    auto result = server_->wait_for(
        [&](const HttpRequest& r) { return r.method == "POST" && r.path == "/result" && r.query == query; },
        n == 0 ? start_timeout : step_timeout);
    if (!result) {
      ADD_FAILURE() << "no outcome of " << command << " (step " << n << "); page failure: " << page_failure()
                    << "\nstderr:\n" << program_->standard_error();
      return json::object();
    }
    return json::parse(result->body);
  }

  // The payloads of the page events so far, in the order in which the page received them.
  std::vector<json> events() const {
    std::vector<std::pair<int, json>> numbered;
    for (const auto& request : server_->requests()) {
      if (request.method != "POST" || request.path != "/event") continue;
      auto body = json::parse(request.body);
      EXPECT_EQ(body.value("event", ""), new_file_event);
      numbered.emplace_back(body.value("n", -1), body["payload"]);
    }
    std::ranges::sort(numbered, {}, &std::pair<int, json>::first);
    std::vector<json> payloads;
    for (auto& [n, payload] : numbered) payloads.push_back(std::move(payload));
    return payloads;
  }

  // Waits until the page has received as many new events as `expected` holds, then compares every
  // event that came since the last check with them (so an extra one shows where it came).
  void expect_new_events(const std::vector<json>& expected, const char* after) {
    test_support::eventually([&] { return events().size() >= checked_ + expected.size(); }, step_timeout);
    auto all = events();
    const std::vector<json> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(checked_, all.size())), all.end());
    EXPECT_EQ(json(fresh).dump(1), json(expected).dump(1)) << "after " << after;
    checked_ = all.size();
  }

  std::string page_failure() const {
    for (const auto& request : server_->requests())
      if (request.path == "/failed") return request.body;
    return "none";
  }

  TempDir home_;
  std::mutex mutex_;
  std::vector<json> steps_;
  std::size_t checked_ = 0;  // events compared so far
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpsHarness> harness_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(CommandsTest, WatchReportsNewAndRenamedMediaFilesUntilStopped) {
  TempDir watched, other;
  const fs::path top = watched.path();
  auto at = [&](const std::string& name) { return (top / name).string(); };

  auto started = call("cmd_start_backup_watch", {{"folder", top.string()}});
  ASSERT_EQ(started, (json{{"ok", true}, {"value", top.string()}}));

  // Capitals in the extension still match; a text file renamed to a media name is reported by its new
  // name only; a media file renamed to another media name gives from, to, and both with the old path first.
  touch(top / "a.jpg");
  touch(top / "b.JPG");
  touch(top / "notes.txt");
  fs::rename(top / "notes.txt", top / "notes.png");
  touch(top / "c.jpg");
  fs::rename(top / "c.jpg", top / "d.mov");
  expect_new_events({{at("a.jpg")},
                     {at("b.JPG")},
                     {at("notes.png")},
                     {at("notes.png")},
                     {at("c.jpg")},
                     {at("c.jpg")},
                     {at("d.mov")},
                     {at("c.jpg"), at("d.mov")}},
                    "creations and renames");

  // A tree made after the watch began: its watches are in place once an event that the watcher saw
  // after the folders' own creation has arrived, since the watcher adds them before going on.
  fs::create_directories(top / "later/deeper");
  touch(top / "marker.gif");
  expect_new_events({{at("marker.gif")}}, "a new folder tree");
  touch(top / "later/one.heic");
  touch(top / "later/deeper/two.webp");
  expect_new_events({{at("later/one.heic")}, {at("later/deeper/two.webp")}}, "files in the new folder tree");

  // A missing folder fails, and the watcher that ran before goes on reporting.
  const std::string missing = at("absent");
  auto failed = call("cmd_start_backup_watch", {{"folder", missing}});
  EXPECT_EQ(failed.value("ok", true), false) << failed.dump();
  EXPECT_TRUE(failed.value("value", "").starts_with("watch " + missing + ": " + os_error(ENOENT))) << failed.dump();
  touch(top / "still.png");
  expect_new_events({{at("still.png")}}, "a failed start");

  // After a stop, a file in the old folder gives nothing: a later watch elsewhere reports its own file,
  // and nothing came before it.
  EXPECT_EQ(call("cmd_stop_backup_watch"), (json{{"ok", true}, {"value", nullptr}}));
  touch(top / "after-stop.jpg");
  ASSERT_EQ(call("cmd_start_backup_watch", {{"folder", other.path().string()}}),
            (json{{"ok", true}, {"value", other.path().string()}}));
  touch(other.path() / "sentinel.bmp");
  expect_new_events({{(other.path() / "sentinel.bmp").string()}}, "a stop and a watch elsewhere");

  // Stopping twice, the second time with no watcher, answers null both times.
  EXPECT_EQ(call("cmd_stop_backup_watch"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("cmd_stop_backup_watch"), (json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(CommandsTest, ReadDroppedFileAnswersTheBytesAsBase64OrTheSystemsError) {
  TempDir files;
  // Bytes outside ASCII and a NUL, and a length that needs padding.
  const std::string bytes("Man\0\xFF\xFE" "a", 7);
  auto file = files.write("photo.jpg", bytes);
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", file.string()}}), (json{{"ok", true}, {"value", "TWFuAP/+YQ=="}}));

  auto empty = files.write("empty.jpg", "");
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", empty.string()}}), (json{{"ok", true}, {"value", ""}}));

  // Many channel pieces and a rest of two bytes: the page's promise gets the one whole text.
  std::string large(12 * 3 * (std::size_t{1} << 18) + 2, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  auto video = files.write("video.mov", large);
  const std::string text = base::base64_encode(large);
  const base::GCharsPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size())));
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", video.string()}}),
            (json{{"ok", true}, {"value", {{"length", text.size()}, {"sha256", digest.get()}}}}));

  const std::string missing = (files.path() / "missing.jpg").string();
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", missing}}),
            (json{{"ok", false}, {"value", "read " + missing + ": " + os_error(ENOENT)}}));
}

}  // namespace
