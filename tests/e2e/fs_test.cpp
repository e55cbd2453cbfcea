// The file-system commands in the real program, called by a page at the service origin: a file written
// into the download folder and read back as bytes, an escape refused, a watch's event, and the
// descriptors of 10,000 open handles given back when the page reloads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/page_driver.hpp"
#include "tests/support/program.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Writes 256 bytes into the download folder and reads them back, tries to write outside it, and watches
// the folder meanwhile: answers what each gave.
constexpr const char* work_with_files = R"js(
const fs = window.__PANE__.fs;
const settle = (promise) => promise.then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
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
return result;)js";

constexpr const char* open_handles = R"js(
let opened = 0;
for (let i = 0; i < 10000; i++) {
  await window.__PANE__.fs.open('probe.bin', {baseDir: 'download'});
  opened++;
}
return {opened};)js";

std::size_t descriptors_of(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

TEST(FsEndToEnd, APageAtTheServiceOriginWritesReadsIsRefusedWatchesAndGivesHandlesBack) {
  if (auto reason = test_support::PageDriver::unavailable_reason()) GTEST_SKIP() << *reason;
  test_support::PageDriver driver({.step_timeout = 60s});
  const auto& home = driver.home();
  std::filesystem::create_directories(home / "Downloads");
  auto& program = driver.start();

  const auto downloads = home / "Downloads";
  const json outcome = driver.run(work_with_files);
  ASSERT_EQ(outcome.value("ok", false), true) << outcome.dump();
  const json& functional = outcome["value"];
  EXPECT_EQ(functional["written"], json({{"ok", true}, {"value", nullptr}}));
  json values = json::array();
  for (int i = 0; i < 256; ++i) values.push_back(i);
  EXPECT_EQ(functional["readBack"], json({{"isBytes", true}, {"values", values}}));
  EXPECT_EQ(functional["escape"],
            json({{"ok", false}, {"error", "forbidden path: " + (downloads / "../escaped.txt").string()}}));
  EXPECT_FALSE(std::filesystem::exists(home / "escaped.txt"));
  std::ifstream written(downloads / "probe.bin", std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(written), {}};
  ASSERT_EQ(content.size(), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char>(content[i]), i);
  bool created = false;
  for (const auto& event : functional["events"])
    created = created || (event["kind"] == "create" && event["paths"] == json::array({(downloads / "probe.bin").string()}));
  EXPECT_TRUE(created) << functional["events"].dump();

  const std::size_t before = descriptors_of(program.pid());
  EXPECT_EQ(driver.run(open_handles), json({{"ok", true}, {"value", {{"opened", 10000}}}}));
  EXPECT_GE(descriptors_of(program.pid()), before + 10000);
  driver.queue({{"script", "reload();"}});
  EXPECT_EQ(driver.run("return performance.getEntriesByType('navigation')[0].type;"),
            json({{"ok", true}, {"value", "reload"}}));
  // The reload's load commit closed every handle of the first document.
  EXPECT_TRUE(test_support::eventually([&] { return descriptors_of(program.pid()) <= before + 8; }, 10s))
      << before << " before, " << descriptors_of(program.pid()) << " after";
}

}  // namespace
