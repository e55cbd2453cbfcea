// When the next attempt to reach an unreachable address is due: the pause grows with each failure up to
// its cap, and a change of the network calls for an attempt at once, though never two within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "pane/core/load_retry.hpp"

namespace {

using namespace std::chrono_literals;
using pane::RetrySchedule;

std::chrono::milliseconds ms(RetrySchedule::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

TEST(RetrySchedule, PausesGrowFromOneSecondToThirtyAndStayThere) {
  RetrySchedule schedule;
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 40; ++i) pauses.push_back(ms(schedule.after_failure()));
  const std::vector<std::chrono::milliseconds> first{1s, 2s, 4s, 8s, 16s, 30s, 30s};
  EXPECT_EQ(std::vector(pauses.begin(), pauses.begin() + 7), first);
  for (auto pause : pauses) EXPECT_LE(pause, 30s);
  EXPECT_EQ(pauses.back(), 30s) << "no overflow after many failures";
}

TEST(RetrySchedule, NetworkChangeCallsForAnAttemptAtOnceButNotTwoWithinASecond) {
  const auto start = RetrySchedule::Clock::time_point{} + 100s;
  struct Case {
    const char* name;
    std::chrono::milliseconds since_start;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"long after the last attempt", 5s, 0ms},
      {"just after it", 300ms, 700ms},
      {"a burst right as it starts", 0ms, 1s},
      {"exactly a second later", 1s, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetrySchedule schedule;
    for (int i = 0; i < 4; ++i) schedule.after_failure();
    schedule.started(start);
    EXPECT_EQ(ms(schedule.after_network_change(start + c.since_start)), c.wait);
    // The growth starts over: the next failure waits the shortest pause again.
    EXPECT_EQ(ms(schedule.after_failure()), 1s);
  }
  RetrySchedule fresh;
  EXPECT_EQ(ms(fresh.after_network_change(start)), 0ms) << "nothing tried yet";
}

}  // namespace
