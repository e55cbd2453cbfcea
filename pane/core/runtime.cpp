#include "pane/core/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace pane {

namespace {
thread_local Runtime* current_runtime = nullptr;
}  // namespace

// Shared by the runtime and its workers, so that a worker still finds it when the runtime's last owner
// went away on that very worker.
struct Runtime::State {
  Runtime* owner = nullptr;
  std::size_t size = 0;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Work> queue;
  std::vector<std::thread> workers;
  bool stopped = false;

  static void serve(const std::shared_ptr<State>& state, Runtime* owner) {
    current_runtime = owner;
    for (;;) {
      Work work;
      {
        std::unique_lock lock(state->mutex);
        state->wake.wait(lock, [&] { return state->stopped || !state->queue.empty(); });
        if (state->stopped) break;
        work = std::move(state->queue.front());
        state->queue.pop_front();
      }
      work();
      work = nullptr;  // the task's captures go before the worker waits again
    }
    current_runtime = nullptr;
  }
};

std::size_t Runtime::default_worker_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
}

Runtime::Runtime(std::size_t workers) : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->size = std::max<std::size_t>(workers, 1);
}

Runtime::~Runtime() {
  shutdown();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    workers.swap(state_->workers);
  }
  for (auto& worker : workers) {
    // The runtime's last owner may let it go on one of its own workers, which cannot wait for itself.
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
}

void Runtime::post(Work work) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopped) {
    lock.unlock();
    work = nullptr;
    return;
  }
  if (state_->workers.empty()) {
    state_->workers.reserve(state_->size);
    for (std::size_t i = 0; i < state_->size; ++i) {
      state_->workers.emplace_back([state = state_, owner = this] { State::serve(state, owner); });
      pthread_setname_np(state_->workers.back().native_handle(), "pane-worker");
    }
  }
  state_->queue.push_back(std::move(work));
  lock.unlock();
  state_->wake.notify_one();
}

void Runtime::shutdown() {
  std::deque<Work> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  // `dropped` goes here, outside the lock: releasing a task's captures may post again.
}

bool Runtime::is_shut_down() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

std::size_t Runtime::worker_count() const { return state_->size; }

Runtime::Entered Runtime::enter() {
  Entered entered(current_runtime);
  current_runtime = this;
  return entered;
}

Runtime::Entered::Entered(Entered&& other) noexcept : previous_(other.previous_), active_(std::exchange(other.active_, false)) {}

Runtime::Entered::~Entered() {
  if (active_) current_runtime = previous_;
}

Runtime* Runtime::current() { return current_runtime; }

struct Sequence::State {
  std::mutex mutex;
  std::deque<Work> queue;
  bool running = false;  // a worker is on the sequence, or on its way to it

  static void drain(const std::shared_ptr<State>& state) {
    for (;;) {
      Work work;
      {
        std::lock_guard lock(state->mutex);
        if (state->queue.empty()) {
          state->running = false;
          return;
        }
        work = std::move(state->queue.front());
        state->queue.pop_front();
      }
      work();
    }
  }
};

Sequence::Sequence() : state_(std::make_shared<State>()) {}

void Sequence::post(Runtime& runtime, Work work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(work));
    if (std::exchange(state_->running, true)) return;
  }
  runtime.post([state = state_] { State::drain(state); });
}

struct JoinHandle::State {
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  bool done = false;
  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
  }
};

bool JoinHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void JoinHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [this] { return state_->done; });
}

JoinHandle spawn_async_task(Work task) {
  Runtime* runtime = Runtime::current();
  if (!runtime) base::fatal("spawn_async_task called outside a runtime");
  auto state = std::make_shared<JoinHandle::State>();
  // Ended when the task has run, or when it is dropped unrun: either way its closure goes.
  struct EndsTask {
    std::shared_ptr<JoinHandle::State> state;
    EndsTask(std::shared_ptr<JoinHandle::State> s) : state(std::move(s)) {}
    EndsTask(EndsTask&& other) noexcept = default;
    ~EndsTask() {
      if (state) state->finish();
    }
  };
  runtime->post([task = std::move(task), ends = EndsTask(state)]() mutable {
    task();
    task = nullptr;
  });
  return JoinHandle(std::move(state));
}

}  // namespace pane
