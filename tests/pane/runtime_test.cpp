// The runtime's workers: blocking work answered on the main loop, tasks that outlive their caller,
// outside completions that hold no worker, and the stop at exit.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>
#include <thread>

#include "pane/core/main_thread.hpp"
#include "pane/core/runtime.hpp"
#include "tests/support/main_loop.hpp"

namespace {

TEST(Runtime, BlockingWorkRunsOnAWorkerAndItsResultComesBackOnTheMainLoop) {
  pane::Runtime runtime(2);
  bool worker_was_main = true;
  std::unique_ptr<int> answer;  // a move-only result
  bool answered_on_main = false;
  pane::run_blocking(
      runtime,
      [&worker_was_main] {
        worker_was_main = pane::on_main_thread();
        return std::make_unique<int>(42);
      },
      [&](std::unique_ptr<int> result) {
        answered_on_main = pane::on_main_thread();
        answer = std::move(result);
      });
  EXPECT_FALSE(answer);  // nothing runs inline
  ASSERT_TRUE(test_support::run_main_loop_until([&answer] { return answer != nullptr; }));
  EXPECT_FALSE(worker_was_main);
  EXPECT_TRUE(answered_on_main);
  EXPECT_EQ(*answer, 42);
}

TEST(Runtime, SpawnedTasksOutliveTheirCallerInsideTheEnteredRuntime) {
  pane::Runtime runtime(2);
  EXPECT_EQ(pane::Runtime::current(), nullptr);
  auto state = std::make_shared<std::atomic<int>>(0);
  auto second_ran = std::make_shared<std::latch>(1);
  pane::JoinHandle handle;
  {
    auto entered = runtime.enter();
    EXPECT_EQ(pane::Runtime::current(), &runtime);
    handle = pane::spawn_async_task([state, second_ran] {
      // Inside a worker the runtime is entered too, so a task may spawn the next one.
      EXPECT_NE(pane::Runtime::current(), nullptr);
      *state = 1;
      (void)pane::spawn_async_task([state, second_ran] {
        *state = 2;
        second_ran->count_down();
      });
    });
  }
  EXPECT_EQ(pane::Runtime::current(), nullptr);
  handle.wait();
  EXPECT_TRUE(handle.finished());
  second_ran->wait();  // the second task holds no handle; it ran all the same
  EXPECT_EQ(*state, 2);
}

TEST(RuntimeDeathTest, SpawningOutsideARuntimeIsFatal) {
  EXPECT_DEATH((void)pane::spawn_async_task([] {}), "spawn_async_task called outside a runtime");
}

TEST(Runtime, AnOutsideCompletionResumesOnAWorkerWithoutHoldingOne) {
  pane::Runtime runtime(1);
  std::latch resumed(1);
  std::atomic<bool> on_worker = false;
  std::atomic<int> value = 0;
  auto callback = pane::resume_on_worker(runtime, [&](int got, std::string text) {
    on_worker = pane::Runtime::current() == &runtime;
    value = got + static_cast<int>(text.size());
    resumed.count_down();
  });
  // The only worker is free while the completion is outstanding: other work runs meanwhile.
  std::latch other_ran(1);
  runtime.post([&other_ran] { other_ran.count_down(); });
  other_ran.wait();
  std::thread([callback] { callback(40, std::string("ab")); }).join();  // e.g. a network thread
  resumed.wait();
  EXPECT_TRUE(on_worker);
  EXPECT_EQ(value, 42);
}

TEST(Runtime, ASequenceRunsItsWorkOneAtATimeInPostingOrder) {
  pane::Runtime runtime(4);
  pane::Sequence sequence;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::mutex order_lock;
  std::vector<int> order;
  std::latch done(200);
  for (int i = 0; i < 200; ++i) {
    sequence.post(runtime, [&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard lock(order_lock);
        order.push_back(i);
      }
      std::this_thread::yield();  // give another worker the chance to overlap, were it possible
      inside.fetch_sub(1);
      done.count_down();
    });
    if (i % 50 == 0) runtime.post([] {});  // other work beside the sequence does not disturb it
  }
  done.wait();
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(Runtime, ShutdownDropsQueuedWorkAndLetsRunningWorkFinish) {
  auto runtime = std::make_unique<pane::Runtime>(1);
  std::latch started(1), release(1);
  std::atomic<bool> first_done = false, second_ran = false;
  auto second_captures = std::make_shared<int>(0);
  runtime->post([&] {
    started.count_down();
    release.wait();
    first_done = true;
  });
  started.wait();
  runtime->post([&second_ran, second_captures] { second_ran = true; });
  runtime->shutdown();
  EXPECT_TRUE(runtime->is_shut_down());
  EXPECT_EQ(second_captures.use_count(), 1);  // dropped, captures released
  runtime->post([&second_ran] { second_ran = true; });  // after shutdown: dropped too
  release.count_down();
  runtime.reset();  // joins the worker, which finishes what it runs
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
}

}  // namespace
