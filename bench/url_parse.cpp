// The URL parser and the URL pattern test on texts that a naive implementation takes quadratic or
// exponential time on, or recurses too deep for: a host of 128 KB of combining marks out of canonical
// order (goal: parsed within 50 ms), and custom regexp groups against a path of 38,000 digits and a
// path of 38,000 times "a".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"
#include "base/url_pattern.hpp"

namespace {

// Medians of wall time and of this thread's processor time: on a busy machine the second stays near
// what an idle one would show.
struct Times {
  double wall_milliseconds;
  double cpu_milliseconds;
};

double thread_cpu_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Run>
Times median_times(int runs, Run&& run) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_milliseconds();
    run();
    cpus.push_back(thread_cpu_milliseconds() - cpu_start);
    walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

base::Url parse(const std::string& text) {
  auto url = base::Url::parse(text);
  if (!url) base::fatal("a benchmark URL does not parse");
  return std::move(*url);
}

void pattern_test(const char* name, const char* pattern_text, const std::string& url_text, bool expected) {
  auto pattern = base::UrlPattern::compile(pattern_text);
  if (!pattern) base::fatal(pattern.error().message);
  const base::Url url = parse(url_text);
  bool matched = !expected;
  const Times times = median_times(15, [&] { matched = pattern->test(url); });
  if (matched != expected) base::fatal(std::string("wrong answer for ") + pattern_text);
  std::printf("  %-44s %9.3f ms  (processor %.3f ms)\n", name, times.wall_milliseconds, times.cpu_milliseconds);
}

}  // namespace

int main() {
  std::string host_url = "https://a";
  while (host_url.size() < 128 * 1024) host_url += "\xCC\x81\xCC\x96";  // U+0301 (class 230), U+0316 (220)
  host_url += "/";
  std::optional<base::Url> parsed;
  const Times host = median_times(15, [&] { parsed = base::Url::parse(host_url); });
  if (!parsed) base::fatal("the combining-mark host does not parse");
  std::printf("URL parse\n  %-44s %9.3f ms  (processor %.3f ms; goal <= 50)\n", "host of 128 KB of combining marks",
              host.wall_milliseconds, host.cpu_milliseconds);

  std::printf("URL pattern test, parsed URL\n");
  const std::string digits(38000, '7');
  pattern_test(":id([0-9]+) against 38,000 digits", "https://h.example/products/:id([0-9]+)",
               "https://h.example/products/" + digits, true);
  pattern_test(":id([0-9]+) against 38,000 digits and \"x\"", "https://h.example/products/:id([0-9]+)",
               "https://h.example/products/" + digits + "x", false);
  const std::string run_of_a(38000, 'a');
  pattern_test("((?:a|a)*b) against 38,000 \"a\"", "https://h.example/((?:a|a)*b)", "https://h.example/" + run_of_a,
               false);
  pattern_test(":rest* against the 38,000 digits", "https://h.example/products/:rest*",
               "https://h.example/products/" + digits, true);
  return 0;
}
