// The URL scheme registration that setup starts (the desktop entry, then update-desktop-database and
// xdg-mime): the longest main-loop stall while it runs on a worker as setup runs it, against the same
// registration called on the main loop (which stalls it for the whole time), in one run. The home and
// data folders are a temporary folder's; the desktop programs are the system's where PATH has them, and a
// missing one is replaced by a stand-in that ends at once (the output says which).
//
//   bench_scheme_registration [runs]     default 7
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "bench/stall_meter.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/runtime.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/deep_link/register_scheme.hpp"
#include "src/lib/scheme_registration.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path folder(std::string(rest.substr(0, colon)));
    if (!folder.empty() && ::access((folder / program).c_str(), X_OK) == 0) return true;
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return false;
}

struct Run {
  double ms = 0;
  double stall_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  test_support::TempDir temp;
  const fs::path home = temp.path() / "home", stand_ins = temp.path() / "bin";
  fs::create_directories(home);
  fs::create_directories(stand_ins);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  std::string replaced;
  for (const std::string program : {"update-desktop-database", "xdg-mime"}) {
    if (on_path(program)) continue;
    const fs::path stand_in = stand_ins / program;
    std::ofstream(stand_in) << "#!/bin/sh\nexit 0\n";
    fs::permissions(stand_in, fs::perms::owner_all);
    replaced += (replaced.empty() ? "" : ", ") + program;
  }
  const char* path = std::getenv("PATH");
  ::setenv("PATH", fmt::format("{}:{}", path ? path : "/usr/bin:/bin", stand_ins.native()).c_str(), 1);

  const pane::ApplicationHandle app = pane::testing::make_detached_app(pane::new_app_builder());
  auto inputs = pane::deep_link::scheme_registration_inputs(app);
  // A windowless application records no program path: the bench's own stands in for it.
  if (!inputs.executable) inputs.executable = fs::canonical("/proc/self/exe").native();
  inputs.product_name = "Ombrelta";
  bench::StallMeter meter;

  std::vector<Run> on_main, on_worker;
  for (int run = 0; run < runs; ++run) {
    meter.reset();
    auto start = Clock::now();
    if (auto done = pane::deep_link::register_url_scheme(inputs, ombrelta::URL_SCHEME); !done)
      base::fatal("registration failed: " + done.error().message);
    on_main.push_back({ms_since(start), meter.longest_ms()});

    bool finished = false;
    meter.reset();
    start = Clock::now();
    double worker_ms = 0;
    pane::run_blocking(
        app, [inputs] { return pane::deep_link::register_url_scheme(inputs, ombrelta::URL_SCHEME); },
        [&](base::Result<void> done) {
          if (!done) base::fatal("registration failed: " + done.error().message);
          worker_ms = ms_since(start);
          finished = true;
        });
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    on_worker.push_back({worker_ms, meter.longest_ms()});
  }

  const auto figures = [](const std::vector<Run>& runs) {
    std::vector<double> ms, stall;
    for (const auto& run : runs) ms.push_back(run.ms), stall.push_back(run.stall_ms);
    return fmt::format("registration median {:7.1f} ms; longest main-loop stall median {:7.1f} ms, worst {:7.1f} ms",
                       median(ms), median(stall), *std::max_element(stall.begin(), stall.end()));
  };
  fmt::print("URL scheme registration, {} runs (stand-ins for: {})\n", runs, replaced.empty() ? "none" : replaced);
  fmt::print("  on the main loop: {}\n", figures(on_main));
  fmt::print("  on a worker:      {} (goal <= 16)\n", figures(on_worker));
}
