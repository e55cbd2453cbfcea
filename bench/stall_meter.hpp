#pragma once
// The longest stall of the default main loop: a GLib timeout every millisecond records the largest gap
// between two of its runs (and, when read, the gap since its last run). Main thread only.
#include <glib.h>

#include <algorithm>
#include <chrono>

namespace bench {

class StallMeter {
 public:
  StallMeter() : last_(Clock::now()), source_(g_timeout_add(1, tick, this)) {}
  ~StallMeter() { g_source_remove(source_); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;

  // Starts a new measure from now.
  void reset() {
    last_ = Clock::now();
    longest_ = {};
  }
  double longest_ms() const {
    return std::chrono::duration<double, std::milli>(std::max(longest_, Clock::now() - last_)).count();
  }

 private:
  using Clock = std::chrono::steady_clock;

  static gboolean tick(gpointer data) {
    auto* meter = static_cast<StallMeter*>(data);
    const auto now = Clock::now();
    meter->longest_ = std::max(meter->longest_, now - meter->last_);
    meter->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  Clock::time_point last_;
  Clock::duration longest_{};
  guint source_;
};

}  // namespace bench
