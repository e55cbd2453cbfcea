// The notification plug-in's `notify` round trip: from the page command to its answer on the main loop,
// through a notification service on a private session bus (a stand-in answering on its own thread).
// The first call connects to the bus and is printed apart.
//
//   bench_notify_roundtrip [calls]    prints "first=<us> median=<us> p90=<us> max=<us> calls=<n>"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "pane/core/testing.hpp"
#include "pane/plugins/plugins.hpp"
#include "tests/support/plugin_call.hpp"
#include "tests/support/session_bus.hpp"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  test_support::PrivateSessionBus bus;
  bus.become_session_bus();
  auto service = test_support::notification_service(bus.address());
  auto app = pane::testing::make_detached_app();
  auto plugin = pane::plugins::make_notification_plugin();
  const nlohmann::json body = {{"title", "Upload done"}, {"body", "3 photos"}, {"icon", "dialog-information"}};

  using Clock = std::chrono::steady_clock;
  auto one = [&] {
    const auto start = Clock::now();
    auto outcome = test_support::call_plugin(*plugin, app, "notify", body);
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (outcome.text() != "= null") {
      std::fprintf(stderr, "notify failed: %s\n", outcome.text().c_str());
      std::exit(1);
    }
    return took;
  };
  const double first = one();
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) times.push_back(one());
  std::ranges::sort(times);
  auto at = [&](double share) { return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))]; };
  std::printf("first=%.0fus median=%.0fus p90=%.0fus max=%.0fus calls=%d\n", first, at(0.5), at(0.9), times.back(), calls);
  return 0;
}
