// The queue to the main loop always queues and keeps one order across threads; the main-thread rule
// is fatal when broken.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "pane/core/main_thread.hpp"
#include "tests/support/main_loop.hpp"

namespace {

TEST(MainQueue, NeverRunsInlineAndKeepsOneOrderAcrossThreads) {
  ASSERT_TRUE(pane::on_main_thread());
  std::vector<int> ran;  // touched on the main thread only

  // Posted on the main thread itself: queued, not run before post returns.
  pane::post_to_main_thread([&ran] { ran.push_back(0); });
  EXPECT_TRUE(ran.empty());

  // A chain across threads: each post happens after the one before it, so the work runs in that order,
  // whichever thread posted it; work posted from inside the queue goes behind what is queued.
  constexpr int THREADS = 8;
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<std::latch>> turn;
  for (int i = 0; i <= THREADS; ++i) turn.push_back(std::make_unique<std::latch>(1));
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      turn[i]->wait();
      for (int k = 0; k < 100; ++k)
        pane::post_to_main_thread([&ran, value = 1 + i * 100 + k] {
          EXPECT_TRUE(pane::on_main_thread());
          ran.push_back(value);
        });
      turn[i + 1]->count_down();
    });
  }
  turn[0]->count_down();
  turn[THREADS]->wait();
  pane::post_to_main_thread([&ran] {
    pane::post_to_main_thread([&ran] { ran.push_back(-2); });  // behind the next one
    ran.push_back(-1);
  });
  pane::post_to_main_thread([&ran] { ran.push_back(THREADS * 100 + 1); });
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(test_support::run_main_loop_until([&ran] { return ran.size() == THREADS * 100 + 4; }));
  std::vector<int> expected;
  for (int value = 0; value <= THREADS * 100; ++value) expected.push_back(value);
  expected.push_back(-1);
  expected.push_back(THREADS * 100 + 1);
  expected.push_back(-2);
  EXPECT_EQ(ran, expected);
}

TEST(MainThreadRuleDeathTest, AssertingOffTheMainThreadIsFatalWithTheEntryPoint) {
  pane::assert_main_thread("on the main thread: no effect");
  EXPECT_DEATH(std::thread([] { pane::assert_main_thread("Webview::eval_script"); }).join(),
               "Webview::eval_script must be called on the main thread");
}

}  // namespace
