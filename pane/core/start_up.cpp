/*
 * Collects deferred work until the start is over, then posts each item to the main loop. finish is
 * reached either through page_settled for a page outside the framework's own origin or through the
 * timer armed in begin, and does its work only once.
 */
#include "pane/core/start_up.hpp"

#include <glib.h>

#include "pane/core/app_core.hpp"
#include "pane/core/main_thread.hpp"

namespace pane {

// Removes a pending timer so its callback cannot run on a destroyed object.
StartUp::~StartUp() {
  if (timer_) g_source_remove(timer_);
}

void StartUp::begin() {
  assert_main_thread("StartUp::begin");
  // Calling begin again, or after the start is over, arms no second timer.
  if (over_ || timer_) return;
  timer_ = g_timeout_add(static_cast<guint>(limit_.count()), [](gpointer self) {
    static_cast<StartUp*>(self)->timer_ = 0;
    static_cast<StartUp*>(self)->finish();
    return G_SOURCE_REMOVE;
  }, this);
}

void StartUp::after(std::move_only_function<void()> work) {
  assert_main_thread("StartUp::after");
  if (over_)
    post_to_main_thread(std::move(work));
  else
    waiting_.push_back(std::move(work));
}

void StartUp::page_settled(std::string_view uri) {
  // The framework's own pages come first (a start page, a waiting screen): the start goes on after them.
  if (uri.starts_with(OWN_ORIGIN)) return;
  finish();
}

void StartUp::finish() {
  if (over_) return;
  over_ = true;
  if (timer_) g_source_remove(std::exchange(timer_, 0));
  // The list is swapped out first, and each item is posted rather than run here.
  for (auto& work : std::exchange(waiting_, {})) post_to_main_thread(std::move(work));
}

}  // namespace pane
