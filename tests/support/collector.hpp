#pragma once
// Collects values that other threads hand in, and waits (bounded) until they satisfy a condition.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace test_support {

inline constexpr std::chrono::seconds DEFAULT_WAIT{10};

template <class T>
class Collector {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    changed_.notify_all();
  }

  // True as soon as `done` holds for the items; false when the timeout passes first.
  bool wait_until(const std::function<bool(const std::vector<T>&)>& done,
                  std::chrono::milliseconds timeout = DEFAULT_WAIT) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(items_); });
  }

  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

}  // namespace test_support
