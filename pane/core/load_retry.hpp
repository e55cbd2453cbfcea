#pragma once
// Keeps the webview's error page away while a window's first remote document cannot be reached for a
// network reason (no name resolution, refused or reset connection, time-out, no route): an own page is
// shown in its place and the address is tried again until it answers, at once when the network
// changes and otherwise after a pause that grows from 1 s to 30 s. Once a remote document has
// committed, or a load fails for any other reason (a certificate that is not trusted above all), the
// webview's own behaviour holds. Main thread only.
#include <chrono>
#include <optional>
#include <string>

#include "base/gref.hpp"

typedef struct _GNetworkMonitor GNetworkMonitor;
typedef struct _WebKitWebView WebKitWebView;

namespace pane {

// When the next attempt to reach the address is due.
class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds first_pause{1000};
  static constexpr std::chrono::milliseconds longest_pause{30000};
  // However often the network changes, attempts start at least this far apart.
  static constexpr std::chrono::milliseconds closest_starts{1000};

  void started(Clock::time_point now) { last_start_ = now; }
  // After a failed attempt: the pause before the next one, longer with each failure in a row.
  Clock::duration after_failure();
  // After a change of the network: how long the next attempt must still wait; the growth starts over.
  Clock::duration after_network_change(Clock::time_point now);

 private:
  int failures_ = 0;
  std::optional<Clock::time_point> last_start_;
};

// True for the errors of a main-frame load that say the host could not be reached over the network.
bool is_network_failure(const GError* error);

class LoadRetry {
 public:
  // `own_origin` tells the application's own pages; `retry_page` (absolute) is the one shown instead
  // of the error page. Holds a reference on the view. Main thread.
  LoadRetry(WebKitWebView* view, std::string own_origin, std::string retry_page);
  ~LoadRetry();
  LoadRetry(const LoadRetry&) = delete;
  LoadRetry& operator=(const LoadRetry&) = delete;

 private:
  enum class Stage { watching, pausing, trying, done };

  struct Signals;  // the toolkit's callbacks
  friend struct Signals;

  // True when the failure is handled here and the error page is not to be shown.
  bool failed(const std::string& uri, const GError* error);
  void committed(const std::string& uri);
  void network_changed();
  bool is_own(std::string_view uri) const;
  void pause_for(RetrySchedule::Clock::duration delay);
  void attempt();
  void finish();
  // Moves the view to `uri`, replacing an own document in the history rather than adding to it.
  void replace_document(const std::string& uri);

  base::GRef<WebKitWebView> view_;
  base::GRef<GNetworkMonitor> monitor_;
  std::string own_origin_;
  std::string retry_page_;
  std::string target_;     // the remote address as requested, before any redirect
  std::string committed_;  // the document shown
  Stage stage_ = Stage::watching;
  RetrySchedule schedule_;
  bool network_changed_while_trying_ = false;
  unsigned timer_ = 0;
};

}  // namespace pane
