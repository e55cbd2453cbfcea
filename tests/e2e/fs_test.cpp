// The file-system commands in the real program, called by a page at the service origin: a file written
// into the download folder and read back as bytes, an escape refused, a watch's event, and the
// descriptors of 10,000 open handles given back when the page reloads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/service_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HttpRequest;
using test_support::HttpResponse;

constexpr auto start_timeout = 60s;

// The page: in its first document it works with files, then waits for the test's word, opens 10,000
// handles and reloads; the second document only reports.
constexpr std::string_view page = R"html(<!doctype html><meta charset=utf-8><title>fs</title><script>
const fs = window.__PANE__.fs;
const report = (phase, body) => fetch('/report?' + phase, {method: 'POST', body: JSON.stringify(body)});
const settle = (promise) => promise.then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
async function waitFor(word) {
  for (let i = 0; i < 6000; i++) {
    if ((await (await fetch('/word')).text()) === word) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
(async () => {
  if (sessionStorage.getItem('reloaded')) return report('reloaded', {});
  const bytes = new Uint8Array(256);
  for (let i = 0; i < 256; i++) bytes[i] = i;
  const result = {};
  const events = [];
  const seen = new Promise((resolve) => {
    result.unwatch = fs.watch('', (event) => { events.push(event); if (event.kind === 'create') resolve(); },
                              {baseDir: 'download'});
  });
  const unwatch = await result.unwatch;
  result.written = await settle(fs.writeFile('probe.bin', bytes, {baseDir: 'download'}));
  const back = await settle(fs.readFile('probe.bin', {baseDir: 'download'}));
  result.readBack = back.ok ? {isBytes: back.value instanceof Uint8Array, values: Array.from(back.value)} : back;
  result.escape = await settle(fs.writeTextFile('../escaped.txt', 'out', {baseDir: 'download'}));
  await Promise.race([seen, new Promise((resolve) => setTimeout(resolve, 10000))]);
  result.events = events;
  await unwatch();
  delete result.unwatch;
  await report('functional', result);
  await waitFor('open');
  let opened = 0;
  for (let i = 0; i < 10000; i++) {
    await fs.open('probe.bin', {baseDir: 'download'});
    opened++;
  }
  await report('opened', {opened});
  await waitFor('reload');
  sessionStorage.setItem('reloaded', '1');
  location.reload();
})().catch((error) => report('failed', {error: String(error)}));
</script>)html";

std::size_t descriptors_of(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

TEST(FsEndToEnd, APageAtTheServiceOriginWritesReadsIsRefusedWatchesAndGivesHandlesBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  if (auto reason = test_support::HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
  std::mutex mutex;
  std::string word;
  test_support::HttpServer server([&](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.method == "POST" && request.path == "/report") return HttpResponse::text(204, "");
    if (request.path == "/word") {
      std::lock_guard lock(mutex);
      return HttpResponse::text(200, word);
    }
    if (request.method == "GET" && request.path == "/app") return HttpResponse::html(std::string(page));
    return std::nullopt;
  });
  const auto host = test_support::service_host();
  test_support::HttpsHarness harness({host}, server.port());
  test_support::TempDir home;
  std::filesystem::create_directories(home.path() / "Downloads");
  auto options = test_support::program_options(home.path());
  options.bind_mounts = harness.bind_mounts();
  test_support::ChildProcess program(options);

  const auto report = [&](const std::string& phase) -> json {
    auto request = server.wait_for(
        [&](const HttpRequest& r) { return r.method == "POST" && r.path == "/report" && (r.query == phase || r.query == "failed"); },
        start_timeout);
    if (!request) {
      ADD_FAILURE() << "no " << phase << " report; stderr:\n" << program.standard_error();
      return json();
    }
    EXPECT_EQ(request->query, phase) << request->body;
    return json::parse(request->body);
  };

  const auto downloads = home.path() / "Downloads";
  const json functional = report("functional");
  ASSERT_TRUE(functional.is_object());
  EXPECT_EQ(functional["written"], json({{"ok", true}, {"value", nullptr}}));
  json values = json::array();
  for (int i = 0; i < 256; ++i) values.push_back(i);
  EXPECT_EQ(functional["readBack"], json({{"isBytes", true}, {"values", values}}));
  EXPECT_EQ(functional["escape"],
            json({{"ok", false}, {"error", "forbidden path: " + (downloads / "../escaped.txt").string()}}));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "escaped.txt"));
  std::ifstream written(downloads / "probe.bin", std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(written), {}};
  ASSERT_EQ(content.size(), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char>(content[i]), i);
  bool created = false;
  for (const auto& event : functional["events"])
    created = created || (event["kind"] == "create" && event["paths"] == json::array({(downloads / "probe.bin").string()}));
  EXPECT_TRUE(created) << functional["events"].dump();

  const std::size_t before = descriptors_of(program.pid());
  {
    std::lock_guard lock(mutex);
    word = "open";
  }
  EXPECT_EQ(report("opened"), json({{"opened", 10000}}));
  EXPECT_GE(descriptors_of(program.pid()), before + 10000);
  {
    std::lock_guard lock(mutex);
    word = "reload";
  }
  report("reloaded");
  // The reload's load commit closed every handle of the first document.
  EXPECT_TRUE(test_support::eventually([&] { return descriptors_of(program.pid()) <= before + 8; }, 10s))
      << before << " before, " << descriptors_of(program.pid()) << " after";
}

}  // namespace
