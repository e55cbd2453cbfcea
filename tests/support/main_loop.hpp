#pragma once
// Runs the default main context until a condition holds, with a guard against a hung test (not a
// measurement). Header-only: GLib only. Main thread.
#include <glib.h>

#include <functional>

namespace test_support {

// Returns whether `done` holds.
inline bool run_main_loop_until(const std::function<bool()>& done, unsigned guard_seconds = 30) {
  bool expired = false;
  const guint guard = g_timeout_add_seconds(
      guard_seconds,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  return done();
}

}  // namespace test_support
