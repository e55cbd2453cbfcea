// How fast the window recovers when an unreachable target starts to answer: the real program against a
// loopback target that resets every connection until it is switched to answer, 200 ms after the n-th
// failed attempt (n = 1..4, pauses of 1, 2, 4 and 8 s in force). Per case: from the switch to the next
// attempt's request, from that request to the target's first paint (its page reports the second
// animation frame), and the total against the pause still in force at the switch; the goal is a total of
// at most 1 s more than that pause.
//
//   bench_target_recovery [runs per case]     default 3
//
// Needs DISPLAY (e.g. xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bench_target_recovery).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/http_server.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using Clock = std::chrono::steady_clock;

constexpr auto switch_after_failure = 200ms;
constexpr const char* target_page =
    "<!doctype html><title>target</title><p>target<script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => fetch('/painted', {method: 'POST'})));</script>";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
  double to_attempt = 0, to_paint = 0, total = 0, pause_in_force = 0;
};

std::optional<Run> one_run(int failures) {
  std::atomic<bool> answering = false;
  HttpServer server([&](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.path == "/painted") return HttpResponse::text(204, "");
    if (request.path != "/app") return HttpResponse::text(404, "");
    return answering ? HttpResponse::html(target_page) : HttpResponse::connection_reset();
  });
  auto attempts = [&] {
    std::vector<HttpRequest> found;
    for (auto& request : server.requests())
      if (request.path == "/app") found.push_back(request);
    return found;
  };
  test_support::TempDir home;
  ChildProcess program(test_support::program_options(home.path(), {{"OMBRELTA_TARGET_URL", server.origin()}}));
  if (!test_support::eventually([&] { return static_cast<int>(attempts().size()) >= failures; }, 120s, 5ms)) {
    std::fprintf(stderr, "only %zu attempts; stderr:\n%s\n", attempts().size(), program.standard_error().c_str());
    return std::nullopt;
  }
  const auto last_failure = attempts()[static_cast<std::size_t>(failures - 1)].received;
  std::this_thread::sleep_until(last_failure + switch_after_failure);
  const auto switched = Clock::now();
  answering = true;
  auto painted = server.wait_for([](const HttpRequest& r) { return r.path == "/painted"; }, 120s);
  if (!painted) {
    std::fprintf(stderr, "no paint after the switch; stderr:\n%s\n", program.standard_error().c_str());
    return std::nullopt;
  }
  auto all = attempts();
  auto next = std::ranges::find_if(all, [&](const HttpRequest& r) { return r.received >= switched; });
  if (next == all.end()) return std::nullopt;
  const auto pause = std::min<Clock::duration>(1s * (1 << (failures - 1)), 30s);
  return Run{ms(next->received - switched), ms(painted->received - next->received), ms(painted->received - switched),
             ms(last_failure + pause - switched)};
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs DISPLAY: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("target answering again, to its first paint (%d runs a case; ms, the worst of the runs for the total)\n",
              runs);
  std::printf("  %-9s  %-14s  %-14s  %-14s  %-14s  %s\n", "failures", "pause in force", "to attempt", "to paint",
              "total", "total - pause (goal <= 1000)");
  bool all_met = true;
  for (int failures = 1; failures <= 4; ++failures) {
    std::vector<Run> done;
    for (int run = 0; run < runs; ++run)
      if (auto result = one_run(failures)) done.push_back(*result);
    if (done.empty()) {
      std::printf("  %-9d  no figures\n", failures);
      all_met = false;
      continue;
    }
    auto worst = std::ranges::max_element(done, {}, [](const Run& r) { return r.total - r.pause_in_force; });
    auto median = [&](double Run::*field) {
      std::vector<double> values;
      for (auto& r : done) values.push_back(r.*field);
      std::ranges::sort(values);
      return values[values.size() / 2];
    };
    const double margin = worst->total - worst->pause_in_force;
    all_met = all_met && margin <= 1000;
    std::printf("  %-9d  %14.0f  %14.0f  %14.0f  %14.0f  %.0f\n", failures, median(&Run::pause_in_force),
                median(&Run::to_attempt), median(&Run::to_paint), worst->total, margin);
    std::fflush(stdout);
  }
  std::printf("  goal %s\n", all_met ? "met in every run" : "NOT met");
  return 0;
}
