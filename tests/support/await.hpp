#pragma once
// Waits, bounded, for the one outcome of an operation that answers through a callback on another thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>

namespace test_support {

// `start` receives the callback to hand to the operation. An operation that never answers ends the
// test program, since its callback may still come later.
template <class T>
T await_outcome(const std::function<void(std::function<void(T)>)>& start,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  start([promise](T value) { promise->set_value(std::move(value)); });
  if (future.wait_for(timeout) != std::future_status::ready) {
    std::fprintf(stderr, "await_outcome: no answer within %lld ms\n", static_cast<long long>(timeout.count()));
    std::abort();
  }
  return future.get();
}

}  // namespace test_support
