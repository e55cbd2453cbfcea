// The file-system commands in the real program, called by a page at the service origin: a file written
// into the download folder and read back as bytes (small ones in the call, large ones through
// transfers), an escape refused, a watch's event, and the descriptors of 10,000 open handles, of 10,000
// uploads never sent and of transfers on their way given back when the page reloads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <glib.h>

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

// A few MiB both ways: written and read back, a file the test made read, and an escape refused; the
// page's own SHA-256 of each.
constexpr const char* large_data = R"js(
const fs = window.__PANE__.fs;
const settle = (promise) => promise.then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
const big = new Uint8Array(3 * 1024 * 1024 + 5);
for (let i = 0, x = 12345; i < big.length; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; big[i] = x >>> 24; }
const sha256 = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b)),
                                       (v) => v.toString(16).padStart(2, '0')).join('');
const described = async (got) => got.ok ? {isBytes: got.value instanceof Uint8Array, length: got.value.length,
                                            sha256: await sha256(got.value)} : got;
return {
  sent: await sha256(big),
  written: await settle(fs.writeFile('big.bin', big, {baseDir: 'download'})),
  back: await described(await settle(fs.readFile('big.bin', {baseDir: 'download'}))),
  given: await described(await settle(fs.readFile('given.bin', {baseDir: 'download'}))),
  escape: await settle(fs.writeFile('../escaped.bin', big, {baseDir: 'download'})),
};)js";

constexpr const char* open_handles = R"js(
let opened = 0;
for (let i = 0; i < 10000; i++) {
  await window.__PANE__.fs.open('probe.bin', {baseDir: 'download'});
  opened++;
}
return {opened};)js";

// Uploads whose bytes never come: each holds its open file until the document goes.
constexpr const char* pending_uploads = R"js(
let ticketed = 0;
for (let i = 0; i < 10000; i++) {
  const marker = await invoke('plugin:fs|write_file', {path: 'pending.bin', baseDir: 'download', __transfer: true});
  if (marker && marker.upload === true) ticketed++;
}
return {ticketed};)js";

// A read and a write of large files on their way when the document goes.
constexpr const char* reload_mid_transfer = R"js(
const fs = window.__PANE__.fs;
const big = new Uint8Array(32 * 1024 * 1024);
fs.readFile('given.bin', {baseDir: 'download'}).catch(() => {});
fs.writeFile('gone.bin', big, {baseDir: 'download'}).catch(() => {});
reload(new Promise((resolve) => setTimeout(resolve, 5)));)js";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_of(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = hex;
  g_free(hex);
  return text;
}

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
  std::string given(5 * 1024 * 1024 + 3, '\0');
  std::mt19937 random(7);
  for (char& byte : given) byte = static_cast<char>(random());
  std::ofstream(home / "Downloads" / "given.bin", std::ios::binary).write(given.data(), static_cast<std::streamsize>(given.size()));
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

  const json large = driver.run(large_data);
  ASSERT_EQ(large.value("ok", false), true) << large.dump();
  const json& transferred = large["value"];
  const std::string sent = transferred.value("sent", "");
  EXPECT_EQ(transferred["written"], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(sha256_of(read_file(downloads / "big.bin")), sent);
  EXPECT_EQ(transferred["back"], json({{"isBytes", true}, {"length", 3 * 1024 * 1024 + 5}, {"sha256", sent}}));
  EXPECT_EQ(transferred["given"], json({{"isBytes", true}, {"length", given.size()}, {"sha256", sha256_of(given)}}));
  EXPECT_EQ(transferred["escape"],
            json({{"ok", false}, {"error", "forbidden path: " + (downloads / "../escaped.bin").string()}}));
  EXPECT_FALSE(std::filesystem::exists(home / "escaped.bin"));

  const std::size_t before = descriptors_of(program.pid());
  EXPECT_EQ(driver.run(open_handles), json({{"ok", true}, {"value", {{"opened", 10000}}}}));
  EXPECT_GE(descriptors_of(program.pid()), before + 10000);
  driver.queue({{"script", "reload();"}});
  EXPECT_EQ(driver.run("return performance.getEntriesByType('navigation')[0].type;"),
            json({{"ok", true}, {"value", "reload"}}));
  // The reload's load commit closed every handle of the first document.
  EXPECT_TRUE(test_support::eventually([&] { return descriptors_of(program.pid()) <= before + 8; }, 10s))
      << before << " before, " << descriptors_of(program.pid()) << " after";

  EXPECT_EQ(driver.run(pending_uploads), json({{"ok", true}, {"value", {{"ticketed", 10000}}}}));
  EXPECT_GE(descriptors_of(program.pid()), before + 10000);
  driver.queue({{"script", reload_mid_transfer}});
  EXPECT_EQ(driver.run("return performance.getEntriesByType('navigation')[0].type;"),
            json({{"ok", true}, {"value", "reload"}}));
  // Its tickets, and the transfers on their way, went with the document.
  EXPECT_TRUE(test_support::eventually([&] { return descriptors_of(program.pid()) <= before + 8; }, 10s))
      << before << " before, " << descriptors_of(program.pid()) << " after";
}

}  // namespace
