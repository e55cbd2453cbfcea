#include "pane/core/main_thread.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <glib.h>

#include "base/error.hpp"

namespace pane {

namespace {

// One queue for the whole process, drained by idle sources on the default main context.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> work;
  bool scheduled = false;  // an idle source is on its way to take the next piece of work
};

MainQueue& main_queue() {
  static auto* queue = new MainQueue();  // never destroyed: worker threads may post while the process exits
  return *queue;
}

gboolean drain(gpointer);

void schedule_drain() { g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr); }

// One piece of work per dispatch. The source for the next one is added before this one runs, so that a
// piece that runs a nested loop (a modal dialog) does not hold up the queue behind it.
gboolean drain(gpointer) {
  MainQueue& queue = main_queue();
  std::move_only_function<void()> work;
  bool more = false;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.work.empty()) {
      queue.scheduled = false;
      return G_SOURCE_REMOVE;
    }
    work = std::move(queue.work.front());
    queue.work.pop_front();
    more = !queue.work.empty();
    queue.scheduled = more;
  }
  if (more) schedule_drain();
  work();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main_thread(std::move_only_function<void()> work) {
  MainQueue& queue = main_queue();
  bool schedule = false;
  {
    std::lock_guard lock(queue.mutex);
    queue.work.push_back(std::move(work));
    schedule = !std::exchange(queue.scheduled, true);
  }
  if (schedule) schedule_drain();
}

bool on_main_thread() {
  thread_local const bool first_thread = syscall(SYS_gettid) == getpid();
  return first_thread;
}

void assert_main_thread(std::string_view where) {
  if (!on_main_thread()) base::fatal(fmt::format("{} must be called on the main thread", where));
}

}  // namespace pane
