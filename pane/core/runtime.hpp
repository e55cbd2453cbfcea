#pragma once
// The asynchronous runtime: one fixed pool of worker threads per application for everything that waits
// (file reads, folder walks, child processes, D-Bus calls, package installation), so that the GTK main
// loop never does. The threads start on first use; at exit the runtime stops (see shutdown).
//
// Blocking work whose result goes back to the main loop:
//
//   pane::run_blocking(app, [path] { return read_file(path); },
//                      [window](base::Result<std::string> text) { /* main thread */ });
//
// A page command that does blocking work answers through CommandCall::answer_blocking (command.hpp).
//
// A task that outlives its caller: the runtime is entered on the calling thread around the call, and
// the task gets its own copies of whatever it needs (an ApplicationHandle copy keeps the application):
//
//   {
//     auto entered = app.runtime().enter();
//     (void)pane::spawn_async_task([app] { update_task(app); });  // the join handle dropped: detached
//   }
//
// Waiting for an outside completion without holding a worker: a task does not wait; it ends its step
// by handing a continuation to whatever completes later (an event-driven HTTP client on its own
// thread, a D-Bus reply on the main loop). When that completion arrives, from any thread, the next step
// goes back onto the runtime with post(), or through a callback made by resume_on_worker():
//
//   client.get(url, pane::resume_on_worker(runtime, [app](HttpResult result) { next_step(app, result); }));
//
// Work runs in the order posted as workers become free; nothing orders work on different workers, unless
// it goes through one Sequence (below).
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "pane/core/app.hpp"
#include "pane/core/main_thread.hpp"

namespace pane {

using Work = std::move_only_function<void()>;

class Runtime {
 public:
  // The pool's size: the processor count, at least 4 and at most 16.
  static std::size_t default_worker_count();

  explicit Runtime(std::size_t workers = default_worker_count());
  // Shuts down, then waits for every worker to finish what it runs.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread. Runs `work` on a worker; the workers start with the first call. After shutdown the work
  // is dropped unrun (its captures are released on the calling thread).
  void post(Work work);

  // Any thread. No work starts any more: what is queued is dropped, idle workers end, and work that is
  // running is not waited for (at exit the process ends around it).
  void shutdown();
  bool is_shut_down() const;

  std::size_t worker_count() const;

  // Makes this runtime the current one of the calling thread until the guard goes.
  class Entered {
   public:
    Entered(Entered&& other) noexcept;
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    Entered& operator=(Entered&&) = delete;
    ~Entered();

   private:
    friend class Runtime;
    explicit Entered(Runtime* previous) : previous_(previous) {}
    Runtime* previous_;
    bool active_ = true;
  };
  [[nodiscard]] Entered enter();
  // The runtime entered on this thread (a worker is always inside its own), or nullptr.
  static Runtime* current();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Tells whether a spawned task has ended (run to its end, or dropped unrun at shutdown). Dropping the
// handle detaches the task; nothing cancels it.
class JoinHandle {
 public:
  struct State;
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool finished() const;
  // Blocks until the task has ended. Never on the main thread, which the task may be waiting for.
  void wait() const;

 private:
  std::shared_ptr<State> state_;
};

// Runs `task` on the runtime entered on the calling thread; fatal "spawn_async_task called outside a
// runtime" when none is. Any thread.
JoinHandle spawn_async_task(Work task);

// Work that must keep its order and never overlap (the commands on one shared record): each piece runs
// on a worker of the runtime once the piece posted before it has ended. Any thread.
class Sequence {
 public:
  Sequence();
  void post(Runtime& runtime, Work work);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

namespace runtime_detail {
// The worker's part of run_blocking: `work`, then `then` with its result posted to the main loop.
template <class Fn, class Then>
Work blocking_step(Fn work, Then then_on_main) {
  return [work = std::move(work), then = std::move(then_on_main)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
      work();
      post_to_main_thread([then = std::move(then)]() mutable { then(); });
    } else {
      auto result = work();
      post_to_main_thread(
          [then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
    }
  };
}
}  // namespace runtime_detail

// Runs `work` on a worker, then `then_on_main` on the main loop with what `work` returned (nothing for
// void). Both callables may be move-only; `then_on_main` and the result are released on the main thread.
template <class Fn, class Then>
void run_blocking(Runtime& runtime, Fn work, Then then_on_main) {
  runtime.post(runtime_detail::blocking_step(std::move(work), std::move(then_on_main)));
}

// The same, in the order of `sequence`.
template <class Fn, class Then>
void run_blocking(Sequence& sequence, Runtime& runtime, Fn work, Then then_on_main) {
  sequence.post(runtime, runtime_detail::blocking_step(std::move(work), std::move(then_on_main)));
}

template <class Fn, class Then>
void run_blocking(const ApplicationHandle& app, Fn work, Then then_on_main) {
  run_blocking(app.runtime(), std::move(work), std::move(then_on_main));
}

// A callback for an outside completion: called from any thread with its arguments, it runs `next` with
// them on a worker of `runtime`.
template <class Next>
auto resume_on_worker(Runtime& runtime, Next next) {
  return [runtime = &runtime, next = std::make_shared<Next>(std::move(next))](auto&&... arguments) {
    runtime->post([next, ... arguments = std::forward<decltype(arguments)>(arguments)]() mutable {
      (*next)(std::move(arguments)...);
    });
  };
}

}  // namespace pane
