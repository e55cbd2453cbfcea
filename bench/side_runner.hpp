#pragma once
// What the benchmarks that compare the program with raw WebKit share: each side runs in a child process of
// its own (the bench program started again with the side's arguments), reports one line of key=value
// figures that starts with "calls=", and is read back here; lists of times are given as "1.0,2.0".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "tests/support/program.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline std::vector<double> numbers(const std::string& list) {
  std::vector<double> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::strtod(item.c_str(), nullptr));
  return out;
}

// In a side: ends the process when its page has not reported in time.
inline void exit_unless_reported_within(unsigned seconds) {
  g_timeout_add_seconds(seconds, [](gpointer) -> gboolean {
    std::fprintf(stderr, "no report from the page in time\n");
    std::fflush(stderr);
    _exit(1);
  }, nullptr);
}

// Runs the side `arguments` of this bench program with its webview data in `home` (its process group,
// the webview's helpers included, ends with it) and gives its figures; nothing, with the reason on
// stderr, when it failed or its page reported a wrong answer ("calls=bad:...").
inline std::optional<std::map<std::string, std::string>> run_side(const std::vector<std::string>& arguments,
                                                                  const std::filesystem::path& home) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  test_support::ChildProcess child({self, arguments, test_support::isolated_home(home), {}});
  const auto status = child.wait_exit(std::chrono::minutes(5));
  child.wait_for_end_of_output(std::chrono::seconds(5));
  const std::string output = child.standard_output();
  const auto at = output.find("calls=");
  const std::string& name = arguments.front();
  if (!status || !status->success() || at == std::string::npos) {
    std::fprintf(stderr, "%s failed (%s):\n%s\n", name.c_str(), status ? describe(*status).c_str() : "timed out",
                 child.standard_error().c_str());
    return std::nullopt;
  }
  std::map<std::string, std::string> fields;
  std::stringstream in(output.substr(at, output.find('\n', at) - at));
  for (std::string item; in >> item;)
    if (auto eq = item.find('='); eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
  if (fields["calls"].starts_with("bad:")) {
    std::fprintf(stderr, "%s: the page got a wrong answer (%s)\n", name.c_str(), fields["calls"].c_str());
    return std::nullopt;
  }
  return fields;
}

}  // namespace bench
