// Work that waits for the start: it runs once the first page from outside the framework's own has
// loaded or failed, or at the time limit, in the order it was queued, and never inline.
#include "pane/core/start_up.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/main_loop.hpp"

namespace {

using namespace std::chrono_literals;

// Lets whatever the main loop has queued run.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(StartUp, WorkWaitsForTheFirstPageFromOutsideTheFrameworksOwn) {
  pane::StartUp start(60s);
  start.begin();
  std::vector<std::string> ran;
  start.after([&] { ran.push_back("first"); });
  start.after([&] { ran.push_back("second"); });

  start.page_settled("pane://localhost/index.html");
  start.page_settled("pane://localhost/index.html?waiting");
  drain();
  EXPECT_TRUE(ran.empty()) << "the framework's own pages do not end the start";

  start.page_settled("https://ombrelta.example/app?platform=linux");
  EXPECT_TRUE(ran.empty()) << "queued, not run inline";
  drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

  // Once the start is over, later work still goes through the main loop, and nothing runs twice.
  start.after([&] { ran.push_back("later"); });
  start.page_settled("https://ombrelta.example/other");
  EXPECT_EQ(ran.size(), 2u);
  drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "later"}));
}

TEST(StartUp, TheTimeLimitEndsAStartThatShowsNoPage) {
  pane::StartUp start(50ms);
  bool ran = false;
  start.after([&] { ran = true; });
  // Before the start begins, no time runs.
  g_usleep(100'000);
  drain();
  EXPECT_FALSE(ran);
  start.begin();
  EXPECT_TRUE(test_support::run_main_loop_until([&] { return ran; }, 10));
}

TEST(StartUp, GoingAwayBeforeTheEndLeavesNoTimerBehind) {
  bool ran = false;
  {
    pane::StartUp start(20ms);
    start.begin();
    start.after([&] { ran = true; });
  }
  g_usleep(60'000);
  drain();
  EXPECT_FALSE(ran);
}

}  // namespace
