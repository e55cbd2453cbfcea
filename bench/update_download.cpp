// The self-update's check, download and signature test of a large package, as the update task runs them:
// the manifest and the package come from a plain HTTP server on loopback in a child process (python3's
// http.server), the network waits on the updater's network thread, the signature test on a runtime
// worker. Prints the time taken, the peak memory against the package's size (VmHWM, reset before the
// run, less the RSS before it; and the whole process's peak) and the longest stall of the main loop
// (a 1 ms GLib timer's largest gap while the update runs, and over 3 s with nothing running), for a
// prehashed and a legacy signature.
//
//   bench_update_download [MiB]     default 200
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <glib.h>

#include "base/base64.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/updater/update.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The longest gap between two ticks of the main loop's timer, and how much of it the main thread spent on
// the CPU: the rest it waited for the machine (a busy machine delays any loop), not for our code.
struct Meter {
  Clock::time_point last = Clock::now();
  double last_cpu_ms = thread_cpu_ms();
  double longest_ms = 0, longest_on_cpu_ms = 0;
} meter;

gboolean tick(gpointer) {
  const auto now = Clock::now();
  const double cpu = thread_cpu_ms(), gap = std::chrono::duration<double, std::milli>(now - meter.last).count();
  if (gap > meter.longest_ms) {
    meter.longest_ms = gap;
    meter.longest_on_cpu_ms = cpu - meter.last_cpu_ms;
  }
  meter.last = now;
  meter.last_cpu_ms = cpu;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  test_support::TempDir folder;
  const fs::path served = folder.path() / "served";
  fs::create_directories(served);
  {
    // Incompressible bytes, written in pieces so the bench itself never holds the package.
    std::ofstream out(served / "package.deb", std::ios::binary);
    out << "!<arch>\ndebian-binary   ";
    std::mt19937_64 random(7);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
      for (std::size_t at = 0; at + 8 <= block.size(); at += 8) {
        const auto value = random();
        std::memcpy(block.data() + at, &value, 8);
      }
      out << block;
    }
  }
  const fs::path key = folder.path() / "bench.key", pub = folder.path() / "bench.pub";
  if (!test_support::run_tool({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()})) {
    std::fprintf(stderr, "minisign is missing\n");
    return 1;
  }
  for (const bool legacy : {false, true}) {
    std::vector<std::string> sign = {"minisign", "-S", "-s", key.string(), "-m", (served / "package.deb").string(),
                                     "-x", (folder.path() / (legacy ? "legacy.minisig" : "hashed.minisig")).string()};
    if (legacy) sign.push_back("-l");
    if (!test_support::run_tool(sign, std::chrono::minutes(5))) return 1;
  }

  test_support::ChildProcess server(
      {"python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", served.string(), "0"}, {}, {}});
  // "Serving HTTP on 127.0.0.1 port N (...)"
  if (!server.wait_for_output(") ...", std::chrono::seconds(20))) {
    std::fprintf(stderr, "the HTTP server did not start: %s\n", server.standard_error().c_str());
    return 1;
  }
  const std::string banner = server.standard_output();
  const auto port_at = banner.find("port ") + 5;
  const std::string origin = "http://127.0.0.1:" + banner.substr(port_at, banner.find(' ', port_at) - port_at);

  const std::size_t package_size = fs::file_size(served / "package.deb");
  const std::string pubkey = base::base64_encode(read_file(pub));
  auto app = pane::testing::make_detached_app();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(1, tick, nullptr);

  std::printf("package: %zu MiB; manifest and package over HTTP on loopback from another process\n", mib);
  // What the machine alone does to the timer, for comparison: a busy machine delays any loop.
  meter = {};
  g_timeout_add(3000, [](gpointer loop) { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE; },
                loop);
  g_main_loop_run(loop);
  std::printf("longest main-loop stall over 3 s with nothing else running: %.1f ms (%.1f ms of it on the CPU)\n",
              meter.longest_ms, meter.longest_on_cpu_ms);
  for (const bool legacy : {false, true}) {
    const std::string signature = base::base64_encode(read_file(folder.path() / (legacy ? "legacy.minisig" : "hashed.minisig")));
    std::ofstream(served / "update.json", std::ios::trunc)
        << fmt::format(R"({{"version":"0.2.1","platforms":{{"linux-x86_64-deb":{{"url":"{}/package.deb","signature":"{}"}}}}}})",
                       origin, signature);
    pane::updater::UpdateChecker checker;
    checker.current_version = *base::SemVer::parse("0.2.0");
    checker.kind_name = "deb";
    checker.settings.endpoints = {*base::Url::parse(origin + "/update.json")};
    checker.settings.pubkey = pubkey;
    checker.settings.dangerous_insecure_transport_protocol = true;

    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM
    const long rss_before = status_kb("VmRSS");
    const auto started = Clock::now();
    std::string outcome = "no answer";
    meter = {};
    pane::updater::check_for_update(checker, [&](pane::updater::CheckOutcome found) {
      if (!found || !*found) {
        outcome = found ? "no update" : found.error().message;
        return pane::post_to_main_thread([loop] { g_main_loop_quit(loop); });
      }
      pane::updater::download_and_verify_update(app, std::move(**found), {}, {},
                                                [&, loop](pane::updater::VerifiedOutcome package) {
                                                  outcome = package ? "verified" : package.error().message;
                                                  // Freed before the next run measures what it starts from.
                                                  if (package) package->reset();
                                                  pane::post_to_main_thread([loop] { g_main_loop_quit(loop); });
                                                });
    });
    g_main_loop_run(loop);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const long hwm = status_kb("VmHWM");
    std::printf("%s signature: %s in %.2f s\n", legacy ? "legacy" : "prehashed", outcome.c_str(), seconds);
    std::printf("  peak memory: %.2f x the package (%.1f MiB above the %.1f MiB before; whole process %.2f x)\n",
                (hwm - rss_before) * 1024.0 / package_size, (hwm - rss_before) / 1024.0, rss_before / 1024.0,
                hwm * 1024.0 / package_size);
    std::printf("  longest main-loop stall: %.1f ms (%.1f ms of it on the CPU in the main thread)\n", meter.longest_ms,
                meter.longest_on_cpu_ms);
  }
  g_main_loop_unref(loop);
  return 0;
}
